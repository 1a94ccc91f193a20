// Freedesktop desktop entries: the "*.desktop" files of the XDG application folders, the
// catalogue a Linux desktop's launcher shows.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "apps/app_catalogue.h"
#include "platform/platform.h"

namespace velmora {

inline constexpr std::size_t maxDesktopEntryBytes = 65536;

// What the XDG environment says, read once per walk.
struct DesktopEntrySettings {
  std::string dataHome;                      // the user's data folder
  std::vector<std::string> dataDirs;         // the system's data folders, best first
  std::vector<std::string> currentDesktops;  // XDG_CURRENT_DESKTOP, for OnlyShowIn/NotShowIn
  std::vector<std::string> languages;        // locale names for localized keys, best first
  std::vector<std::string> searchPath;       // folders a bare program name is looked up in
};

// From the process environment: XDG_DATA_HOME (default home/.local/share), XDG_DATA_DIRS
// (default /usr/local/share:/usr/share), relative folders ignored; XDG_CURRENT_DESKTOP;
// LANGUAGE, LC_ALL, LC_MESSAGES, LANG; PATH (default /usr/local/bin:/usr/bin:/bin).
DesktopEntrySettings desktopEntrySettings(
    const std::string& home, const std::function<const char*(const char*)>& environment);

// The desktop-file ID of the entry at path below the root folder: the rest of the path with
// "/" turned into "-", without ".desktop"; nothing when path does not lie below root.
std::optional<std::string> desktopFileId(const std::string& root, const std::string& path);

class DesktopEntryCatalogue final : public AppCatalogue {
 public:
  DesktopEntryCatalogue(platform::FileSystem& files, DesktopEntrySettings settings);

  std::vector<CatalogueRoot> roots() const override;
  bool isEntryName(std::string_view name) const override;
  std::optional<AppCandidate> read(const std::string& path,
                                   const CatalogueRoot& root) const override;
  // The desktop-file ID: a user's entry hides the system's of the same ID (even one that hides
  // itself, as a user's Hidden=true copy is meant to). Many entries share one program (every
  // Flatpak application runs flatpak), so the target tells nothing apart.
  std::optional<std::string> placeIdentifier(const std::string& path,
                                             const CatalogueRoot& root) const override {
    return desktopFileId(root.path, path);
  }

 private:
  std::optional<std::string> program(const std::string& word) const;

  platform::FileSystem& files_;
  DesktopEntrySettings settings_;
};

// The bundles, then the desktop entries of the process environment: a Linux desktop's catalogue.
AppCatalogues bundleAndDesktopEntryCatalogues(platform::FileSystem& files);

}  // namespace velmora
