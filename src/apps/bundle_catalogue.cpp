#include "apps/bundle_catalogue.h"

#include "apps/app_admission.h"
#include "apps/lexical_path.h"

namespace velmora {
namespace {

constexpr std::string_view bundleSuffix = ".app";

const std::string* textEntry(const std::optional<platform::InfoDictionary>& dictionary,
                             const std::string& key) {
  if (!dictionary) return nullptr;
  const auto it = dictionary->find(key);
  if (it == dictionary->end() || !it->second) return nullptr;
  return &*it->second;
}

// The first name source that is text wins, even when it later proves unusable.
std::string rawDisplayName(const platform::BundleInfo& bundle, const std::string& path) {
  const auto& localized = bundle.localizedInfoDictionary;
  const auto& info = bundle.infoDictionary;
  for (const std::string* found :
       {textEntry(localized, "CFBundleDisplayName"), textEntry(info, "CFBundleDisplayName"),
        textEntry(localized, "CFBundleName"), textEntry(info, "CFBundleName")}) {
    if (found != nullptr) return *found;
  }
  return lastComponentWithoutExtension(path);
}

}  // namespace

BundleCatalogue::BundleCatalogue(platform::FileSystem& files)
    : BundleCatalogue(files, {{"/Applications", "applications"},
                              {"/System/Applications", "applications"},
                              {appendingPathComponent(files.homeDirectory(), "Applications"),
                               "user_applications"}}) {}

BundleCatalogue::BundleCatalogue(platform::FileSystem& files, std::vector<CatalogueRoot> roots)
    : files_(files), roots_(std::move(roots)) {}

bool BundleCatalogue::isEntryName(std::string_view name) const {
  return name.ends_with(bundleSuffix);
}

std::optional<AppCandidate> BundleCatalogue::read(const std::string& path,
                                                  const CatalogueRoot& /*root*/) const {
  if (!path.ends_with(bundleSuffix)) return std::nullopt;
  if (!admissibleEntryPath(files_, path)) return std::nullopt;
  const auto bundle = files_.openBundle(path);
  if (!bundle || !bundle->infoDictionary) return std::nullopt;
  const std::string* identifier = textEntry(bundle->infoDictionary, "CFBundleIdentifier");
  if (identifier == nullptr) return std::nullopt;
  // The executable must lie inside this very bundle.
  if (!bundle->executablePath || !bundle->executablePath->starts_with(path + "/Contents/MacOS/")) {
    return std::nullopt;
  }
  AppCandidate candidate;
  candidate.path = path;
  candidate.target = *bundle->executablePath;
  candidate.identifier = *identifier;
  candidate.rawName = rawDisplayName(*bundle, path);
  if (const std::string* notice = textEntry(bundle->infoDictionary, "NSHumanReadableCopyright")) {
    candidate.rawPublisher = *notice;
  }
  return candidate;
}

AppCatalogues bundleCatalogues(platform::FileSystem& files) {
  return {std::make_shared<const BundleCatalogue>(files)};
}

std::optional<InstalledAppRecord> inspectAppBundle(platform::FileSystem& files,
                                                   const std::string& at,
                                                   const std::string& source) {
  const BundleCatalogue catalogue(files, {});
  const auto candidate = catalogue.read(at, {"", source});
  if (!candidate) return std::nullopt;
  return admitApp(files, *candidate, source);
}

}  // namespace velmora
