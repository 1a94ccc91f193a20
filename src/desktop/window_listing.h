// The on-screen application windows, as window rows, front to back.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>

#include "core/request_token.h"
#include "platform/platform.h"

namespace velmora {

inline constexpr std::int64_t maxListedWindows = 256;

// Up to `limit` (1 to maxListedWindows) rows of on-screen windows, front to back. Raises
// invalidRequest, accessibilityPermissionRequired, operationFailed (no identity) or canceled.
nlohmann::json listWindows(platform::Platform& platform, std::int64_t limit,
                           const RequestToken& token);

}  // namespace velmora
