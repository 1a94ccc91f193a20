// Started by launch tests as an application's executable: writes what it inherited (session,
// descriptors, signal state, arguments, working directory, environment) to the file named by
// PROBE_REPORT, then stays alive while PROBE_LINGER is set, until a signal ends it.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

extern char** environ;

int main(int argc, char** argv) {
  const char* report = std::getenv("PROBE_REPORT");
  if (report == nullptr) return 2;
  std::ostringstream out;
  out << "pid=" << ::getpid() << "\n";
  out << "sid=" << ::getsid(0) << "\n";
  out << "pgid=" << ::getpgid(0) << "\n";
  if (DIR* fds = ::opendir("/proc/self/fd")) {
    while (const dirent* entry = ::readdir(fds)) {
      const std::string name = entry->d_name;
      if (name == "." || name == ".." || std::stoi(name) == ::dirfd(fds)) continue;
      char target[PATH_MAX] = {};
      const ssize_t length =
          ::readlink(("/proc/self/fd/" + name).c_str(), target, sizeof target - 1);
      out << "fd " << name << "=" << (length > 0 ? std::string(target, length) : "?") << "\n";
    }
    ::closedir(fds);
  }
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("SigBlk:") || line.starts_with("SigIgn:")) out << line << "\n";
  }
  for (int i = 0; i < argc; ++i) out << "arg " << i << "=" << argv[i] << "\n";
  char cwd[PATH_MAX] = {};
  out << "cwd=" << (::getcwd(cwd, sizeof cwd) != nullptr ? cwd : "?") << "\n";
  for (char** entry = environ; *entry != nullptr; ++entry) out << "env " << *entry << "\n";

  const std::string partial = std::string(report) + ".partial";
  {
    std::ofstream file(partial, std::ios::trunc);
    file << out.str();
  }
  std::rename(partial.c_str(), report);
  if (std::getenv("PROBE_LINGER") != nullptr) {
    for (;;) ::pause();
  }
  return 0;
}
