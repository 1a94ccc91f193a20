// What the intake loop and the dispatcher share while the helper serves requests.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/active_requests.h"
#include "core/globals.h"
#include "core/packet_writer.h"
#include "core/request_token.h"
#include "core/serial_queue.h"
#include "platform/platform.h"

namespace velmora {

inline constexpr const char* workerQueueLabel = "velmora.macos.desktop.worker";
inline constexpr const char* stdinQueueLabel = "velmora.macos.desktop.stdin";

// The operation table the helper layer above the core provides: the value for "result", or a
// raised error.
using OperationRunner = nlohmann::json (*)(platform::Platform& platform,
                                           const std::string& operation, const nlohmann::json& args,
                                           const RequestToken& token);
// Whether the table has an operation of that name. Lets the dispatcher refuse an unknown name
// without the runner's raised error, which costs more than the rest of such a request.
using OperationNames = bool (*)(std::string_view operation);

// Bounds of what the intake accepts; tests lower them.
struct IntakeLimits {
  std::size_t maxHeldRequestBytes = velmora::maxHeldRequestBytes;
};

struct HelperRuntime {
  platform::Platform& platform;
  PacketWriter& writer;
  ActiveRequests& activeRequests;
  SerialQueue& workerQueue;
  OperationRunner runOperation;
  IntakeLimits limits{};
  // Null: every name goes to runOperation, which refuses the ones it does not know.
  OperationNames isOperationName = nullptr;
};

}  // namespace velmora
