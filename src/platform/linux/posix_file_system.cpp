#include "platform/linux/posix_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>

#include "platform/linux/bundle_reader.h"
#include "platform/linux/regular_file.h"
#include "platform/utf8.h"

namespace velmora::platform::linux_os {
namespace {
struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
struct FreeDeleter {
  void operator()(char* text) const { std::free(text); }
};
}  // namespace

PosixFileSystem::PosixFileSystem()
    : localizations_(preferredLocalizations([](const char* name) { return std::getenv(name); })) {}

PosixFileSystem::PosixFileSystem(std::vector<std::string> localizations)
    : localizations_(std::move(localizations)) {}

std::optional<FileType> PosixFileSystem::itemTypeNoFollow(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  if (S_ISLNK(info.st_mode)) return FileType::symbolicLink;
  if (S_ISDIR(info.st_mode)) return FileType::directory;
  if (S_ISREG(info.st_mode)) return FileType::regular;
  return FileType::other;
}

std::optional<std::string> PosixFileSystem::resolvingSymlinks(const std::string& path) {
  std::unique_ptr<char, FreeDeleter> resolved(::realpath(path.c_str(), nullptr));
  if (!resolved) return std::nullopt;
  return repairUtf8(resolved.get());
}

bool PosixFileSystem::isExecutableFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

bool PosixFileSystem::isDirectoryFollowingLinks(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::optional<std::vector<std::string>> PosixFileSystem::contentsOfDirectory(
    const std::string& path) {
  std::unique_ptr<DIR, DirCloser> dir(::opendir(path.c_str()));
  if (!dir) return std::nullopt;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.push_back(repairUtf8(name));
  }
  return names;
}

std::string PosixFileSystem::homeDirectory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return repairUtf8(home);
  }
  passwd entry{};
  passwd* found = nullptr;
  char buffer[4096];
  if (::getpwuid_r(::geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) {
    return repairUtf8(found->pw_dir);
  }
  return "/";
}

std::optional<BundleInfo> PosixFileSystem::openBundle(const std::string& path) {
  return readBundle(path, localizations_);
}

std::optional<std::string> PosixFileSystem::readSmallFile(const std::string& path,
                                                          std::size_t maxBytes) {
  auto bytes = readRegularFile(path, maxBytes);
  if (!bytes) return std::nullopt;
  return repairUtf8(*bytes);
}

}  // namespace velmora::platform::linux_os
