// Whether the test process itself runs inside a login session, which changes what "identity"
// may answer for a user the tests switch to.
#pragma once

#include <cstdio>
#include <cstring>

namespace velmora::testing {

inline bool inLoginSession() {
  std::FILE* cgroups = std::fopen("/proc/self/cgroup", "r");
  if (!cgroups) return false;
  char line[512];
  bool found = false;
  while (std::fgets(line, sizeof line, cgroups)) found |= std::strstr(line, "/session-") != nullptr;
  std::fclose(cgroups);
  return found;
}

}  // namespace velmora::testing
