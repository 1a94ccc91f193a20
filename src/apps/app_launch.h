// Starts one enumerated application and reports its first windows.
#pragma once

#include <nlohmann/json.hpp>

#include "core/request_token.h"
#include "platform/platform.h"

namespace velmora {

nlohmann::json launchInstalledApp(platform::Platform& platform, const nlohmann::json& args,
                                  const RequestToken& token);

}  // namespace velmora
