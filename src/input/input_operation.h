// Validates an input script as a whole, then posts its events under the safety guards.
#pragma once

#include <nlohmann/json.hpp>

#include "core/request_token.h"
#include "platform/platform.h"

namespace velmora {

nlohmann::json injectInput(platform::Platform& platform, const nlohmann::json& args,
                           const RequestToken& token);

}  // namespace velmora
