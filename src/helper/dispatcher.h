// The operation table: which feature answers which operation name.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/request_token.h"
#include "platform/platform.h"

namespace velmora {

// Routes a request to its operation and returns the value for "result"; raises HelperError (or a
// platform error) on failure, as the operation does.
nlohmann::json runOperation(platform::Platform& platform, const std::string& operation,
                            const nlohmann::json& args, const RequestToken& token);

// True for the names runOperation routes; every other name it refuses with invalidRequest.
bool isOperationName(std::string_view operation);

}  // namespace velmora
