// A window row: the helper's description of one top-level application window, built from one
// window-server entry, or nothing when the entry is not a window the host may see.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

#include "platform/platform.h"

namespace velmora {

inline constexpr std::size_t maxTitleUnits = 256;  // UTF-16 code units

// Rejects silently: a missing or odd value, a vanished, background-only, protected or host
// process, an implausible rectangle, a minimized window. Raises nothing.
std::optional<nlohmann::json> observeQuartzWindowRow(platform::Platform& platform,
                                                     const platform::WindowEntry& entry,
                                                     const nlohmann::json& identity,
                                                     std::optional<std::int32_t> frontPid);

}  // namespace velmora
