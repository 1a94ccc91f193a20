// A process's start as the helper gives it in a row's processStartTicks, for tests that make a
// row of their own.
#pragma once

#include <unistd.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace velmora::testing {

// processTicks of a process as the helper computes it: its start since boot plus the boot time,
// in milliseconds.
inline std::string startTicksOf(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  unsigned long long start = 0;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
    if (i == 22) start = std::stoull(field);
  }
  std::ifstream system("/proc/stat");
  std::string line;
  long long boot = 0;
  while (std::getline(system, line)) {
    if (line.rfind("btime ", 0) == 0) boot = std::stoll(line.substr(6));
  }
  const double seconds = double(boot) + double(start) / double(::sysconf(_SC_CLK_TCK));
  return std::to_string(std::llround(seconds * 1000));
}

}  // namespace velmora::testing
