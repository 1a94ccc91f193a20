// velmora-ctl and the helper copied side by side into a folder every user may enter, removed
// again with this object: the build tree may lie where the unprivileged user the helper must run
// as cannot reach it.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace velmora::testing {

class SharedInstall {
 public:
  // `prefix` names the temporary folder, so that a leftover one tells whose it was.
  SharedInstall(const std::string& prefix, const std::filesystem::path& ctl,
                const std::filesystem::path& helper) {
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    folder_ = pattern;
    fs::permissions(folder_, fs::perms(0755));
    for (const fs::path& program : {ctl, helper}) {
      const auto copy = folder_ / program.filename();
      fs::copy_file(program, copy);
      fs::permissions(copy, fs::perms(0755));
    }
    ctl_ = (folder_ / ctl.filename()).string();
  }
  ~SharedInstall() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  SharedInstall(const SharedInstall&) = delete;
  SharedInstall& operator=(const SharedInstall&) = delete;

  // The copy of velmora-ctl; it finds the helper's copy beside it.
  const std::string& ctl() const { return ctl_; }

 private:
  std::filesystem::path folder_;
  std::string ctl_;
};

}  // namespace velmora::testing
