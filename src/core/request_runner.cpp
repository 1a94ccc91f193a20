#include "core/request_runner.h"

#include <optional>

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
  // Errors are caught by type: rethrowing to classify them would cost a second throw.
  std::optional<nlohmann::json> result;
  std::string_view code = wireCode(HelperError::canceled);
  try {
    if (!token->isCanceled()) {
      if (runtime.isOperationName != nullptr && !runtime.isOperationName(operation)) {
        code = wireCode(HelperError::invalidRequest);
      } else {
        // The backend's waits on this thread see the cancel, not only the operation's own checks.
        const platform::RequestScope scope([&token] { return token->isCanceled(); });
        result.emplace(runtime.runOperation(runtime.platform, operation, args, *token));
      }
    }
  } catch (HelperError error) {
    code = wireCode(error);
  } catch (...) {
    code = wireCode(token->isCanceled() ? HelperError::canceled : HelperError::operationFailed);
  }
  if (result) {
    runtime.writer.writeResult(id, *result);
  } else {
    runtime.writer.writeError(id, code);
  }
  runtime.activeRequests.remove(id);
}

}  // namespace velmora
