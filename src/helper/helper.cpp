#include "helper/helper.h"

#include <chrono>
#include <csignal>
#include <cstring>

#include "core/globals.h"
#include "core/helper_runtime.h"
#include "core/intake_loop.h"
#include "core/line_reader.h"
#include "core/main_run_loop.h"
#include "helper/dispatcher.h"

namespace velmora {

void runSelfCheck(platform::Platform& platform, int outputFd) {
  PacketWriter writer(outputFd);
  writer.writePacket({
      {"ready", true},
      {"protocol", std::string(helperProtocol)},
      {"accessibilityGranted", platform.accessibility().isProcessTrusted()},
      {"screenRecordingGranted", platform.windowServer().preflightScreenCaptureAccess()},
  });
}

namespace {
// How long the worker looks for the next request before it sleeps: a few round trips of a host
// that sends its next request as soon as it has an answer, so that request starts without a
// wake-up through the kernel. An idle helper spins this long once, then sleeps.
constexpr std::chrono::microseconds workerSpinBeforeSleep{100};
}  // namespace

int runHelper(platform::Platform& platform, const std::vector<std::string>& cliArgs, HelperIo io,
              IntakeLimits limits) {
  // A host that closes our output must not kill us with SIGPIPE; writes then fail quietly.
  std::signal(SIGPIPE, SIG_IGN);
  installGlobals(platform.process().parentProcessId());

  if (cliArgs.size() == 1 && cliArgs[0] == "--self-check") {
    runSelfCheck(platform, io.output);
    return 0;
  }
  if (!cliArgs.empty()) {
    writeAll(io.error, invalidArgsMessage, std::strlen(invalidArgsMessage));
    return 2;
  }

  platform.serviceBegins();
  ActiveRequests activeRequests;
  PacketWriter writer(io.output);
  MainRunLoop mainLoop;
  // Once no request has come for a second, the backend gives back what the last ones left (a
  // capture's buffers): an idle helper holds no more than before its first request, and an
  // agent's run of screenshots keeps them between its steps.
  SerialQueue workerQueue(
      workerQueueLabel, workerSpinBeforeSleep, [&platform] { platform.serviceIdle(); },
      std::chrono::milliseconds(1000));
  HelperRuntime runtime{platform,     writer, activeRequests, workerQueue,
                        runOperation, limits, isOperationName};
  LineReader reader(io.input, maxLineBytes);
  // Declared after the worker queue, so it is joined first when this function returns.
  SerialQueue stdinQueue(stdinQueueLabel);

  writer.writePacket({{"ready", true}});
  stdinQueue.async([&] {
    intakeLoop(runtime, reader, io.stop);
    mainLoop.stop(0);
  });
  return mainLoop.run();
}

}  // namespace velmora
