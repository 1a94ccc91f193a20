// The deny policy every installed application passes before the host may see or launch it, and
// the record it then becomes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "apps/app_candidate.h"
#include "apps/installed_app_record.h"
#include "platform/platform.h"

namespace velmora {

inline constexpr std::size_t minAppPathCharacters = 6;
inline constexpr std::size_t maxAppPathCharacters = 996;
inline constexpr std::size_t maxBundleIdCharacters = 255;

// True when the item exists, is not itself a symbolic link, and no component of its path is one.
bool isPlainDirectoryOrFile(platform::FileSystem& files, const std::string& path);

// The length and link rules for an entry's own path, checked before the entry is read.
bool admissibleEntryPath(platform::FileSystem& files, const std::string& path);

// The record for a candidate, or nothing when the policy refuses it.
std::optional<InstalledAppRecord> admitApp(platform::FileSystem& files,
                                           const AppCandidate& candidate,
                                           const std::string& source);

// bundleId, NUL, path, NUL, target: the bytes the fingerprint is taken over.
std::string launchFingerprintInput(std::string_view bundleId, std::string_view path,
                                   std::string_view target);

}  // namespace velmora
