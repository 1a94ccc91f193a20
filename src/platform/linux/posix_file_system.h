// The real file system, for application folders and bundles.
#pragma once

#include "platform/platform.h"

namespace velmora::platform::linux_os {

class PosixFileSystem final : public FileSystem {
 public:
  std::optional<FileType> itemTypeNoFollow(const std::string& path) override;
  std::optional<std::string> resolvingSymlinks(const std::string& path) override;
  bool isExecutableFile(const std::string& path) override;
  bool isDirectoryFollowingLinks(const std::string& path) override;
  std::optional<std::vector<std::string>> contentsOfDirectory(const std::string& path) override;
  std::string homeDirectory() override;
  // Bundle information dictionaries are not read yet: no folder counts as a bundle.
  std::optional<BundleInfo> openBundle(const std::string& path) override;
};

}  // namespace velmora::platform::linux_os
