#include "apps/app_enumeration.h"

#include <algorithm>
#include <set>
#include <string>

#include "apps/app_admission.h"
#include "apps/bundle_catalogue.h"
#include "apps/lexical_path.h"
#include "core/helper_error.h"
#include "core/identity.h"
#include "core/text_checks.h"

namespace velmora {
namespace {

// One walk over every root of every catalogue; the limits are shared by all of them.
class Scan {
 public:
  explicit Scan(platform::FileSystem& files) : files_(files) {}

  void catalogue(const AppCatalogue& catalogue) {
    catalogue_ = &catalogue;
    // Duplicates are looked for within one catalogue: a bundle and an entry never hide each other.
    seenTargets_.clear();
    claimedIdentifiers_.clear();
    for (const auto& root : catalogue.roots()) folder(root.path, root, 0);
  }

  std::vector<EnumeratedApp> take() { return std::move(apps_); }

 private:
  void folder(const std::string& dir, const CatalogueRoot& root, int depth) {
    if (full()) return;
    if (!isPlainDirectoryOrFile(files_, dir)) return;
    auto names = files_.contentsOfDirectory(dir);
    if (!names) return;
    // Sorted once by their canonical forms rather than normalising inside every comparison.
    std::vector<std::pair<std::string, std::string>> sorted;
    sorted.reserve(names->size());
    for (auto& name : *names) sorted.emplace_back(canonicalForm(name), std::move(name));
    std::sort(sorted.begin(), sorted.end());
    for (const auto& [key, name] : sorted) {
      if (full()) return;
      if (name.starts_with('.')) continue;
      ++examined_;
      const std::string child = appendingPathComponent(dir, name);
      if (catalogue_->isEntryName(name)) {
        entry(child, root);
      } else if (depth < maxScanDepth && files_.isDirectoryFollowingLinks(child)) {
        folder(child, root, depth + 1);
      }
    }
  }

  bool full() const { return apps_.size() >= maxInstalledApps || examined_ >= maxExaminedEntries; }

  void entry(const std::string& path, const CatalogueRoot& root) {
    const auto identifier = catalogue_->placeIdentifier(path, root);
    if (identifier && !claimedIdentifiers_.insert(*identifier).second) return;
    auto candidate = catalogue_->read(path, root);
    if (!candidate) return;
    auto record = admitApp(files_, *candidate, root.source);
    if (!record) return;
    if (!identifier && !seenTargets_.insert(record->target).second) return;
    apps_.push_back({std::move(*record), std::move(candidate->command)});
  }

  platform::FileSystem& files_;
  const AppCatalogue* catalogue_ = nullptr;
  std::vector<EnumeratedApp> apps_;
  std::int64_t examined_ = 0;
  std::set<std::string> seenTargets_;
  std::set<std::string> claimedIdentifiers_;
};

bool listedBefore(const InstalledAppRecord& a, const InstalledAppRecord& b) {
  if (const int byName = compareLocalizedCaseInsensitive(a.name, b.name)) return byName < 0;
  return compareCanonical(a.path, b.path) < 0;
}

std::vector<EnumeratedApp> walk(platform::Platform& platform, const AppCatalogueSource& source) {
  if (!inspectIdentity(platform)) throw HelperError::operationFailed;
  // The catalogues are made only once the identity allows the walk.
  const AppCatalogues catalogues = source(platform.fileSystem());
  Scan scan(platform.fileSystem());
  for (const auto& catalogue : catalogues) scan.catalogue(*catalogue);
  auto apps = scan.take();
  std::stable_sort(apps.begin(), apps.end(), [](const EnumeratedApp& a, const EnumeratedApp& b) {
    return listedBefore(a.record, b.record);
  });
  return apps;
}

std::vector<InstalledAppRecord> recordsOf(std::vector<EnumeratedApp> apps) {
  std::vector<InstalledAppRecord> records;
  records.reserve(apps.size());
  for (auto& app : apps) records.push_back(std::move(app.record));
  return records;
}

}  // namespace

void sortInstalledApps(std::vector<InstalledAppRecord>& records) {
  std::stable_sort(records.begin(), records.end(), listedBefore);
}

std::vector<EnumeratedApp> enumerateLaunchableApps(platform::Platform& platform,
                                                   const AppCatalogueSource& catalogues) {
  return walk(platform, catalogues);
}

std::vector<InstalledAppRecord> enumerateInstalledApps(platform::Platform& platform,
                                                       const AppCatalogueSource& catalogues) {
  return recordsOf(walk(platform, catalogues));
}

std::vector<InstalledAppRecord> enumerateInstalledApps(platform::Platform& platform,
                                                       const AppCatalogue& catalogue) {
  return recordsOf(walk(platform, [&catalogue](platform::FileSystem&) {
    // Not owned: the caller's catalogue outlives the walk.
    return AppCatalogues{std::shared_ptr<const AppCatalogue>(std::shared_ptr<void>(), &catalogue)};
  }));
}

std::vector<InstalledAppRecord> enumerateInstalledApps(platform::Platform& platform) {
  return enumerateInstalledApps(platform, bundleCatalogues);
}

}  // namespace velmora
