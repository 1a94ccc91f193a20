// Real application bundles in a temporary folder, for tests of bundle reading, inspection,
// enumeration and launching. Nothing here mocks the file system.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/posix_file_system.h"
#include "support/scripted_desktop.h"

namespace velmora::testing {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  // Resolved, so paths under it carry no symbolic link (a linked /tmp would refuse them all).
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
};

// Property-list values, written as XML elements.
std::string plistString(const std::string& text);
std::string plistInteger(long long value);

struct BundleSpec {
  // Info.plist entries: key to XML element; an empty map still writes a dictionary.
  std::vector<std::pair<std::string, std::string>> info = {
      {"CFBundleIdentifier", plistString("com.example.app")},
      {"CFBundleName", plistString("Example")},
      {"CFBundleExecutable", plistString("example")},
  };
  bool binaryInfoPlist = false;
  // The executable written under Contents/MacOS (named by CFBundleExecutable); empty: none.
  std::optional<std::string> executableName = "example";
  std::string executableContents = "#!/bin/sh\nexit 0\n";
  unsigned executableMode = 0755;
  // Contents/Resources/<language>.lproj/InfoPlist.strings, as raw bytes.
  std::map<std::string, std::string> localizedStrings{};
};

// Creates the bundle folder (and its parents) at path.
void writeBundle(const std::string& path, const BundleSpec& spec = {});
void writeFile(const std::string& path, const std::string& bytes, unsigned mode = 0644);
void makeDirectories(const std::string& path);
void makeSymlink(const std::string& target, const std::string& link);

// The scripted desktop with the real file system in place of the in-memory tree.
class FixtureDesktop : public ScriptedDesktop {
 public:
  platform::FileSystem& fileSystem() override { return posix; }
  platform::linux_os::PosixFileSystem posix{std::vector<std::string>{"de", "en", "Base"}};
};

}  // namespace velmora::testing
