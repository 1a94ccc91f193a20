// Under which user the helper acts, and whether it holds the two privacy permissions it needs.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>

#include "platform/platform.h"

namespace velmora {

// The five-member identity object, or nothing when the helper runs as root or outside the
// console session of its own user. Asks the system afresh on every call.
std::optional<nlohmann::json> inspectIdentity(platform::Platform& platform);

}  // namespace velmora
