// The on-screen application windows, as window rows, front to back.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>

#include "core/request_token.h"
#include "platform/platform.h"

namespace velmora {

nlohmann::json listWindows(platform::Platform& platform, std::int64_t limit,
                           const RequestToken& token);

}  // namespace velmora
