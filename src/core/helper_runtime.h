// What the intake loop and the dispatcher share while the helper serves requests.
#pragma once

#include "core/active_requests.h"
#include "core/packet_writer.h"
#include "core/serial_queue.h"
#include "platform/platform.h"

namespace velmora {

inline constexpr const char* workerQueueLabel = "velmora.macos.desktop.worker";
inline constexpr const char* stdinQueueLabel = "velmora.macos.desktop.stdin";

struct HelperRuntime {
  platform::Platform& platform;
  PacketWriter& writer;
  ActiveRequests& activeRequests;
  SerialQueue& workerQueue;
};

}  // namespace velmora
