// Starts one enumerated application and reports its first windows.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

#include "apps/app_catalogue.h"
#include "core/request_token.h"
#include "platform/platform.h"

namespace velmora {

inline constexpr std::int64_t maxLaunchWaitMs = 20000;
inline constexpr double launchTimeoutSeconds = 15;
inline constexpr std::int64_t windowPollMicroseconds = 250000;
inline constexpr std::size_t maxLaunchWindowRows = 16;
inline constexpr std::size_t maxEnvironmentEntries = 1024;
inline constexpr std::size_t maxEnvironmentNameCharacters = 255;
inline constexpr std::size_t maxEnvironmentValueCharacters = 32767;

// Builds the window row of one window-list entry, or nothing when the entry is not reported.
using WindowRowBuilder = std::function<std::optional<nlohmann::json>(
    const platform::WindowEntry& window, const nlohmann::json& identity,
    std::optional<std::int32_t> frontmostPid)>;

// The "launch" operation over the application bundles.
nlohmann::json launchInstalledApp(platform::Platform& platform, const nlohmann::json& args,
                                  const RequestToken& token, const WindowRowBuilder& rows);
// The same over another catalogue.
nlohmann::json launchInstalledApp(platform::Platform& platform, const nlohmann::json& args,
                                  const RequestToken& token, const AppCatalogue& catalogue,
                                  const WindowRowBuilder& rows);
// The same over the catalogues of one walk (made only after the arguments are read).
nlohmann::json launchInstalledApp(platform::Platform& platform, const nlohmann::json& args,
                                  const RequestToken& token, const AppCatalogueSource& catalogues,
                                  const WindowRowBuilder& rows);

// The requested variables as a name-to-value map, or nothing when one breaks the limits.
std::optional<std::map<std::string, std::string>> launchEnvironment(
    const nlohmann::json& environment);

}  // namespace velmora
