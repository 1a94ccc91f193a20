// Re-finds a window the host saw before: the same window of the same process instance and user.
#pragma once

#include <nlohmann/json.hpp>

#include "platform/platform.h"

namespace velmora {

nlohmann::json observeExpectedWindow(platform::Platform& platform, const nlohmann::json& expected,
                                     bool requireExactBounds, bool requireFocused);

}  // namespace velmora
