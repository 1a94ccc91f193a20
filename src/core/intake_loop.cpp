#include "core/intake_loop.h"

#include "core/globals.h"
#include "core/helper_error.h"
#include "core/request_runner.h"

namespace velmora {
namespace {

void answerError(HelperRuntime& runtime, const std::string& id, HelperError error) {
  runtime.writer.writeError(id, wireCode(error));
}

void shutdown(HelperRuntime& runtime) {
  for (const auto& token : runtime.activeRequests.takeAll()) token->cancel();
  // Serial queue: this returns once the running operation and every queued item are done.
  runtime.workerQueue.sync([] {});
}

}  // namespace

void intakeLoop(HelperRuntime& runtime, LineReader& reader) {
  std::string line;
  for (;;) {
    const auto status = reader.next(line);
    if (status != LineReader::Status::line) break;  // end of input, or a line past the limit
    if (line.empty()) continue;
    auto request = decodeRequestLine(line);
    if (!request) break;
    if (request->operation == "cancel") {
      if (auto token = runtime.activeRequests.lookup(request->id)) token->cancel();
      continue;
    }
    if (!request->argsIsObject) {
      answerError(runtime, request->id, HelperError::invalidRequest);
      continue;
    }
    auto token = std::make_shared<RequestToken>();
    using Insertion = ActiveRequests::Insertion;
    const auto insertion = runtime.activeRequests.insertIfAbsent(
        request->id, token, request->text.size() + requestBookkeepingBytes,
        runtime.limits.maxHeldRequestBytes);
    if (insertion == Insertion::duplicate) {
      answerError(runtime, request->id, HelperError::invalidRequest);
      continue;
    }
    if (insertion == Insertion::overBudget) {
      // The request itself is sound; the helper already holds as much as it may.
      answerError(runtime, request->id, HelperError::operationFailed);
      continue;
    }
    runtime.workerQueue.async([&runtime, request = std::move(*request), token = std::move(token)] {
      performRequest(runtime, request.id, request.operation, requestArgs(request), token);
    });
  }
  shutdown(runtime);
}

}  // namespace velmora
