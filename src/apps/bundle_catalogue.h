// Application bundles: folders named "*.app" under the three application folders, read through
// the platform's bundle service (information dictionary, localized strings, Contents/MacOS).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "apps/app_catalogue.h"
#include "apps/installed_app_record.h"
#include "platform/platform.h"

namespace velmora {

class BundleCatalogue final : public AppCatalogue {
 public:
  // The system's application folders and the one in the user's home folder.
  explicit BundleCatalogue(platform::FileSystem& files);
  // The same rules over other folders (a test's fixture tree, for instance).
  BundleCatalogue(platform::FileSystem& files, std::vector<CatalogueRoot> roots);

  std::vector<CatalogueRoot> roots() const override { return roots_; }
  bool isEntryName(std::string_view name) const override;
  std::optional<AppCandidate> read(const std::string& path,
                                   const CatalogueRoot& root) const override;

 private:
  platform::FileSystem& files_;
  std::vector<CatalogueRoot> roots_;
};

// The bundle catalogue of the system's and the user's application folders, alone.
AppCatalogues bundleCatalogues(platform::FileSystem& files);

// The record for one bundle folder, or nothing when it is refused.
std::optional<InstalledAppRecord> inspectAppBundle(platform::FileSystem& files,
                                                   const std::string& at,
                                                   const std::string& source);

}  // namespace velmora
