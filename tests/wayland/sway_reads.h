// sway's own view, asked through its IPC as the test (root), not through the helper.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/wayland/windows/sway_ipc.h"
#include "platform/wayland/windows/sway_tree.h"
#include "support/sway_session.h"

namespace velmora::platform::wayland {

// Sends message to the session's sway; its reply, empty when none came.
inline std::optional<std::string> askSway(const testing::SwaySession& sway, std::uint32_t type,
                                          const std::string& message) {
  for (const auto& entry : std::filesystem::directory_iterator(sway.runtimeDirectory())) {
    if (entry.path().filename().string().rfind("sway-ipc.", 0) != 0) continue;
    return SwayIpc(entry.path().string())
        .request(type, message, std::chrono::steady_clock::now() + std::chrono::seconds(2));
  }
  return std::nullopt;
}

// The windows of sway's tree, in drawing order.
inline std::vector<SwayWindow> swayTree(const testing::SwaySession& sway) {
  const auto reply = askSway(sway, SwayIpc::getTree, "");
  return reply ? parseSwayTree(*reply).value_or(std::vector<SwayWindow>{})
               : std::vector<SwayWindow>{};
}

// A command run by sway; true when it answers that it succeeded ([ { "success": true } ]).
inline bool swayCommand(const testing::SwaySession& sway, const std::string& command) {
  const auto reply = askSway(sway, 0 /* RUN_COMMAND */, command);
  return reply && reply->find("\"success\": true") != std::string::npos;
}

}  // namespace velmora::platform::wayland
