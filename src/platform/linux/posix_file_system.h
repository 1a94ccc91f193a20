// The real file system, for application folders and bundles.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

namespace velmora::platform::linux_os {

class PosixFileSystem final : public FileSystem {
 public:
  // Localized bundle strings in the language the process environment names.
  PosixFileSystem();
  // Localized bundle strings from these localization folder names, best first.
  explicit PosixFileSystem(std::vector<std::string> localizations);

  std::optional<FileType> itemTypeNoFollow(const std::string& path) override;
  std::optional<std::string> resolvingSymlinks(const std::string& path) override;
  bool isExecutableFile(const std::string& path) override;
  bool isDirectoryFollowingLinks(const std::string& path) override;
  std::optional<std::vector<std::string>> contentsOfDirectory(const std::string& path) override;
  std::string homeDirectory() override;
  std::optional<BundleInfo> openBundle(const std::string& path) override;
  std::optional<std::string> readSmallFile(const std::string& path, std::size_t maxBytes) override;

 private:
  std::vector<std::string> localizations_;
};

}  // namespace velmora::platform::linux_os
