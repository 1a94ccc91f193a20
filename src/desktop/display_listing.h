// The active displays with their geometry.
#pragma once

#include <nlohmann/json.hpp>

#include "platform/platform.h"

namespace velmora {

nlohmann::json listDisplays(platform::Platform& platform);

}  // namespace velmora
