#include "apps/app_admission.h"

#include "apps/lexical_path.h"
#include "core/globals.h"
#include "core/sha256_hex.h"
#include "core/text_checks.h"

namespace velmora {
namespace {

bool containsBlockedKeyword(const std::string& name, const std::string& executableName) {
  const std::string lowerName = lowercased(name);
  const std::string lowerExecutable = lowercased(executableName);
  for (const auto& keyword : globals().blockedAppKeywords) {
    if (lowerName.find(keyword) != std::string::npos ||
        lowerExecutable.find(keyword) != std::string::npos) {
      return true;
    }
  }
  return false;
}

std::string publisherFrom(const std::optional<std::string>& raw) {
  if (!raw) return {};
  std::string publisher = trimmed(*raw);
  return validDisplayName(publisher) ? publisher : std::string();
}

}  // namespace

bool isPlainDirectoryOrFile(platform::FileSystem& files, const std::string& path) {
  const auto type = files.itemTypeNoFollow(path);
  if (!type || *type == platform::FileType::symbolicLink) return false;
  const auto resolved = files.resolvingSymlinks(path);
  return resolved && *resolved == standardizedPath(path);
}

bool admissibleEntryPath(platform::FileSystem& files, const std::string& path) {
  const std::size_t length = graphemeCount(path);
  if (length < minAppPathCharacters || length > maxAppPathCharacters) return false;
  return isPlainDirectoryOrFile(files, path);
}

std::string launchFingerprintInput(std::string_view bundleId, std::string_view path,
                                   std::string_view target) {
  std::string bytes;
  bytes.reserve(bundleId.size() + path.size() + target.size() + 2);
  bytes.append(bundleId).push_back('\0');
  bytes.append(path).push_back('\0');
  bytes.append(target);
  return bytes;
}

std::optional<InstalledAppRecord> admitApp(platform::FileSystem& files,
                                           const AppCandidate& candidate,
                                           const std::string& source) {
  std::string bundleId = trimmed(candidate.identifier);
  if (bundleId.empty() || graphemeCount(bundleId) > maxBundleIdCharacters) return std::nullopt;
  const Globals& policy = globals();
  if (policy.protectedBundleIds.contains(bundleId)) return std::nullopt;
  if (policy.blockedLaunchBundleIds.contains(bundleId)) return std::nullopt;

  // The executable: a plain, executable file inside the entry, named without detours.
  const std::string& target = candidate.target;
  if (graphemeCount(target) > maxAppPathCharacters) return std::nullopt;
  if (target != standardizedPath(target)) return std::nullopt;
  if (!isPlainDirectoryOrFile(files, target)) return std::nullopt;
  if (!files.isExecutableFile(target)) return std::nullopt;

  std::string name = trimmed(candidate.rawName);
  if (!validDisplayName(name)) return std::nullopt;
  if (containsBlockedKeyword(name, lastPathComponent(target))) return std::nullopt;

  InstalledAppRecord record;
  record.source = source;
  record.path = candidate.path;
  record.target = target;
  record.launchSha256 = sha256Hex(launchFingerprintInput(bundleId, candidate.path, target));
  record.bundleId = std::move(bundleId);
  record.name = std::move(name);
  record.publisher = publisherFrom(candidate.rawPublisher);
  return record;
}

}  // namespace velmora
