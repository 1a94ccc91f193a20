#include "core/request_runner.h"

#include "core/helper_error.h"

namespace velmora {

std::string_view errorCode(const std::exception_ptr& error, const RequestToken& token) {
  try {
    std::rethrow_exception(error);
  } catch (HelperError helperError) {
    return wireCode(helperError);
  } catch (...) {
    return wireCode(token.isCanceled() ? HelperError::canceled : HelperError::operationFailed);
  }
}

void performRequest(HelperRuntime& runtime, const std::string& id, const std::string& operation,
                    const nlohmann::json& args, const std::shared_ptr<RequestToken>& token) {
  nlohmann::json packet;
  try {
    if (token->isCanceled()) throw HelperError::canceled;
    auto result = runtime.runOperation(runtime.platform, operation, args, *token);
    packet = resultPacket(id, std::move(result));
  } catch (...) {
    packet = errorPacket(id, errorCode(std::current_exception(), *token));
  }
  runtime.writer.writePacket(packet);
  runtime.activeRequests.remove(id);
}

}  // namespace velmora
