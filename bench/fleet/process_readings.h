// What /proc says of a process and its descendants: resident memory and CPU ticks.
#pragma once

#include <dirent.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace velmora::bench {

// Fields of /proc/PID/stat after the command name (which may hold spaces); empty once it is gone.
inline std::vector<std::string> statFields(int pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(file, line)) return {};
  const auto close = line.rfind(')');
  if (close == std::string::npos) return {};
  std::istringstream rest(line.substr(close + 2));
  std::vector<std::string> fields;
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;
}

// utime + stime in clock ticks; 0 once it is gone.
inline long cpuTicks(int pid) {
  const auto fields = statFields(pid);  // fields[0] is the state, [11] utime, [12] stime
  return fields.size() > 12 ? std::stol(fields[11]) + std::stol(fields[12]) : 0;
}

// VmRSS in KiB; 0 once it is gone.
inline long rssKiB(int pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(file, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

inline std::string commandName(int pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(file, name);
  return name;
}

// The process and everything it started (children, their children), from one pass over /proc.
inline std::vector<int> processTree(int root) {
  std::multimap<int, int> children;
  if (DIR* dir = ::opendir("/proc")) {
    while (const dirent* entry = ::readdir(dir)) {
      const int pid = std::atoi(entry->d_name);
      if (pid <= 0) continue;
      const auto fields = statFields(pid);
      if (fields.size() > 1) children.emplace(std::stoi(fields[1]), pid);
    }
    ::closedir(dir);
  }
  std::vector<int> tree{root};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    const auto [first, last] = children.equal_range(tree[i]);
    for (auto it = first; it != last; ++it) tree.push_back(it->second);
  }
  return tree;
}

// Busy and all ticks of the whole machine so far (/proc/stat), every process counted.
struct MachineTicks {
  long busy = 0;
  long all = 0;
};

inline MachineTicks machineTicks() {
  std::ifstream file("/proc/stat");
  std::string cpu;
  file >> cpu;
  MachineTicks ticks;
  for (int i = 0; i < 8; ++i) {
    long value = 0;
    file >> value;
    ticks.all += value;
    if (i != 3 && i != 4) ticks.busy += value;  // idle and iowait are not busy
  }
  return ticks;
}

}  // namespace velmora::bench
