// The baseline of the catalogue benchmarks: list one folder and read, for each entry, the file
// at that entry plus a suffix ("" for the entry itself), as plainly as possible.
#pragma once

#include <dirent.h>

#include <cstddef>
#include <fstream>
#include <iterator>
#include <string>

namespace velmora::bench {

inline std::size_t listAndReadFiles(const std::string& folder, const std::string& suffix) {
  std::size_t bytes = 0;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream in(folder + "/" + entry->d_name + suffix);
    bytes += std::string(std::istreambuf_iterator<char>(in), {}).size();
  }
  ::closedir(dir);
  return bytes;
}

}  // namespace velmora::bench
