// Process-wide constants and policy tables. Installed once at start-up, before any second thread
// exists, and only read afterwards.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora {

inline constexpr std::string_view helperProtocol = "velmora.macos-desktop-helper/1";
inline constexpr std::int64_t maxPngBytes = 8 * 1024 * 1024;
inline constexpr std::int64_t maxPixelCount = 4096 * 4096;
inline constexpr std::size_t maxLineBytes = 90000;
inline constexpr std::size_t maxRequestBytes = 65536;
// What the requests in flight (queued or running) may hold together: each counts its decoded
// bytes plus requestBookkeepingBytes for what the helper keeps beside them. This, not a count,
// caps what a host that sends faster than the worker can answer makes the helper keep.
inline constexpr std::size_t maxHeldRequestBytes = 64 * 1024 * 1024;
inline constexpr std::size_t requestBookkeepingBytes = 512;

struct Globals {
  // Login window and authentication agents; exact, case-sensitive membership.
  std::set<std::string, std::less<>> protectedBundleIds;
  // The process that started the helper, taken once and never refreshed.
  std::int32_t orvaneParentPid = 0;
  std::string orvaneBundleId;
  std::set<std::string, std::less<>> blockedLaunchBundleIds;
  std::vector<std::string> blockedAppKeywords;
  // The same groups on a Linux desktop, whose applications are desktop entries: by desktop-file
  // ID (exact, case-sensitive) and by any one of an entry's Categories.
  std::set<std::string, std::less<>> blockedDesktopEntryIds;
  std::set<std::string, std::less<>> blockedDesktopCategories;
  // Key name to macOS virtual key code, in stored order.
  std::vector<std::pair<std::string, std::uint16_t>> keyCodes;
};

// Installs the tables. Called by start-up only.
void installGlobals(std::int32_t parentPid);
const Globals& globals();

// The host application's bundle identifier, as built in.
std::string_view builtInOrvaneBundleId();

}  // namespace velmora
