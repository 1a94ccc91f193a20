// The installed applications the host may show and launch, in their final order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "apps/app_catalogue.h"
#include "apps/installed_app_record.h"
#include "platform/platform.h"

namespace velmora {

inline constexpr std::size_t maxInstalledApps = 1024;
inline constexpr std::int64_t maxExaminedEntries = 4096;
inline constexpr int maxScanDepth = 2;

// A record and, for an entry with a command line of its own, how it starts.
struct EnumeratedApp {
  InstalledAppRecord record;
  std::optional<AppLaunchCommand> command;
};

// Over the application bundles of the system's and the user's application folders. Fails with
// operationFailed when the helper has no identity to act under.
std::vector<InstalledAppRecord> enumerateInstalledApps(platform::Platform& platform);
// The same walk, limits, policy and order over another catalogue.
std::vector<InstalledAppRecord> enumerateInstalledApps(platform::Platform& platform,
                                                       const AppCatalogue& catalogue);
// Over several catalogues in one walk: the limits hold for all of them together.
std::vector<InstalledAppRecord> enumerateInstalledApps(platform::Platform& platform,
                                                       const AppCatalogueSource& catalogues);
// The same, each record with its start command.
std::vector<EnumeratedApp> enumerateLaunchableApps(platform::Platform& platform,
                                                   const AppCatalogueSource& catalogues);

// Name in the user's locale ignoring case, then path; stable otherwise.
void sortInstalledApps(std::vector<InstalledAppRecord>& records);

}  // namespace velmora
