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

// One walk over every root; the limits are shared by all of them.
class Scan {
 public:
  Scan(platform::FileSystem& files, const AppCatalogue& catalogue)
      : files_(files), catalogue_(catalogue) {}

  void folder(const std::string& dir, const std::string& source, int depth) {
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
      if (catalogue_.isEntryName(name)) {
        entry(child, source);
      } else if (depth < maxScanDepth && files_.isDirectoryFollowingLinks(child)) {
        folder(child, source, depth + 1);
      }
    }
  }

  std::vector<InstalledAppRecord> take() { return std::move(records_); }

 private:
  bool full() const {
    return records_.size() >= maxInstalledApps || examined_ >= maxExaminedEntries;
  }

  void entry(const std::string& path, const std::string& source) {
    const auto candidate = catalogue_.read(path);
    if (!candidate) return;
    auto record = admitApp(files_, *candidate, source);
    if (!record || !seenTargets_.insert(record->target).second) return;
    records_.push_back(std::move(*record));
  }

  platform::FileSystem& files_;
  const AppCatalogue& catalogue_;
  std::vector<InstalledAppRecord> records_;
  std::int64_t examined_ = 0;
  std::set<std::string> seenTargets_;
};

}  // namespace

void sortInstalledApps(std::vector<InstalledAppRecord>& records) {
  std::stable_sort(records.begin(), records.end(),
                   [](const InstalledAppRecord& a, const InstalledAppRecord& b) {
                     if (const int byName = compareLocalizedCaseInsensitive(a.name, b.name)) {
                       return byName < 0;
                     }
                     return compareCanonical(a.path, b.path) < 0;
                   });
}

namespace {

std::vector<InstalledAppRecord> walk(platform::Platform& platform, const AppCatalogue& catalogue) {
  Scan scan(platform.fileSystem(), catalogue);
  for (const auto& root : catalogue.roots()) scan.folder(root.path, root.source, 0);
  auto records = scan.take();
  sortInstalledApps(records);
  return records;
}

}  // namespace

std::vector<InstalledAppRecord> enumerateInstalledApps(platform::Platform& platform,
                                                       const AppCatalogue& catalogue) {
  if (!inspectIdentity(platform)) throw HelperError::operationFailed;
  return walk(platform, catalogue);
}

std::vector<InstalledAppRecord> enumerateInstalledApps(platform::Platform& platform) {
  if (!inspectIdentity(platform)) throw HelperError::operationFailed;
  // The home folder is asked for only once the identity allows the walk.
  const BundleCatalogue catalogue(platform.fileSystem());
  return walk(platform, catalogue);
}

}  // namespace velmora
