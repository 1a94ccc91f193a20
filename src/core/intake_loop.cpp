#include "core/intake_loop.h"

#include <poll.h>

#include <cerrno>

#include "core/globals.h"
#include "core/helper_error.h"
#include "core/request_runner.h"

namespace velmora {
namespace {

void answerError(HelperRuntime& runtime, const std::string& id, HelperError error) {
  runtime.writer.writeErrorWithoutBlocking(id, wireCode(error));
}

// Waits for the input, and for the stop descriptor when there is one (false once it is
// readable: stop as at the end of input). While intake answers wait for room in the output and
// nobody else is writing, waits for the output too, so neither a host that is not reading yet
// nor one that keeps writing stalls the other direction.
bool awaitInput(PacketWriter& writer, int inputFd, int stopFd) {
  for (;;) {
    const bool flushing = writer.hasDeferredToFlush();
    if (!flushing && stopFd < 0) return true;
    // An absent descriptor (negative) is skipped by poll.
    pollfd fds[3] = {
        {inputFd, POLLIN, 0}, {stopFd, POLLIN, 0}, {flushing ? writer.fd() : -1, POLLOUT, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return true;
    }
    if (fds[1].revents != 0) return false;
    if (fds[2].revents != 0) writer.flushDeferred();
    if (fds[0].revents != 0) return true;
  }
}

void shutdown(HelperRuntime& runtime) {
  for (const auto& token : runtime.activeRequests.takeAll()) token->cancel();
  // Serial queue: this returns once the running operation and every queued item are done.
  runtime.workerQueue.sync([] {});
  runtime.writer.drainDeferred();
}

}  // namespace

void intakeLoop(HelperRuntime& runtime, LineReader& reader, int stopFd) {
  reader.setBeforeRead([&] { return awaitInput(runtime.writer, reader.fd(), stopFd); });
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
      const auto args = requestArgs(request);
      if (!args) {
        runtime.writer.writeError(request.id, wireCode(HelperError::invalidRequest));
        runtime.activeRequests.remove(request.id);
        return;
      }
      performRequest(runtime, request.id, request.operation, *args, token);
    });
  }
  shutdown(runtime);
}

}  // namespace velmora
