// Brings a window the host expects to the front and confirms that it has focus.
#pragma once

#include <nlohmann/json.hpp>

#include "core/request_token.h"
#include "platform/platform.h"

namespace velmora {

bool focusExpectedWindow(platform::Platform& platform, const nlohmann::json& expected,
                         const RequestToken& token);

}  // namespace velmora
