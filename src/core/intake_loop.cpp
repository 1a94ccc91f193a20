#include "core/intake_loop.h"

#include "core/base64_decode.h"
#include "core/request_runner.h"
#include "core/globals.h"
#include "core/helper_error.h"
#include "core/uuid_text.h"

namespace velmora {
namespace {

void answerError(HelperRuntime& runtime, const std::string& id, HelperError error) {
  runtime.writer.writePacket(errorPacket(id, wireCode(error)));
}

void shutdown(HelperRuntime& runtime) {
  for (const auto& token : runtime.activeRequests.takeAll()) token->cancel();
  // Serial queue: this returns once the running operation and every queued item are done.
  runtime.workerQueue.sync([] {});
}

}  // namespace

std::optional<DecodedRequest> decodeRequestLine(std::string_view line) {
  if (line.size() > maxLineBytes) return std::nullopt;
  const auto data = base64Decode(line);
  if (!data) return std::nullopt;
  if (data->size() > maxRequestBytes) return std::nullopt;
  auto request = nlohmann::json::parse(*data, nullptr, /*allow_exceptions=*/false);
  if (!request.is_object()) return std::nullopt;  // parse failures are discarded values
  auto id = request.find("id");
  if (id == request.end() || !id->is_string() || !isUuidText(id->get_ref<const std::string&>())) {
    return std::nullopt;
  }
  auto operation = request.find("operation");
  if (operation == request.end() || !operation->is_string()) return std::nullopt;
  DecodedRequest decoded{id->get<std::string>(), operation->get<std::string>(), std::nullopt};
  auto args = request.find("args");
  if (args != request.end() && args->is_object()) decoded.args = std::move(*args);
  return decoded;
}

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
    if (!request->args) {
      answerError(runtime, request->id, HelperError::invalidRequest);
      continue;
    }
    auto token = std::make_shared<RequestToken>();
    using Insertion = ActiveRequests::Insertion;
    const auto insertion =
        runtime.activeRequests.insertIfAbsent(request->id, token, maxRequestsInFlight);
    if (insertion == Insertion::duplicate) {
      answerError(runtime, request->id, HelperError::invalidRequest);
      continue;
    }
    if (insertion == Insertion::full) {
      // The request itself is sound; the helper is too far behind to take it.
      answerError(runtime, request->id, HelperError::operationFailed);
      continue;
    }
    runtime.workerQueue.async(
        [&runtime, id = std::move(request->id), operation = std::move(request->operation),
         args = std::move(*request->args),
         token = std::move(token)] { performRequest(runtime, id, operation, args, token); });
  }
  shutdown(runtime);
}

}  // namespace velmora
