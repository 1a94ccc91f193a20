// Runs one accepted request on the worker queue and answers it with exactly one packet.
#pragma once

#include <exception>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/helper_runtime.h"
#include "core/request_token.h"

namespace velmora {

// Never throws: every outcome becomes one result or error packet, after which the id leaves the
// registry. The operation itself comes from the runtime's operation table.
void performRequest(HelperRuntime& runtime, const std::string& id, const std::string& operation,
                    const nlohmann::json& args, const std::shared_ptr<RequestToken>& token);

// The wire code for a raised error. Errors that are not HelperError come from the platform and
// count as a cancellation once the token is set.
std::string_view errorCode(const std::exception_ptr& error, const RequestToken& token);

}  // namespace velmora
