// sway's own view, asked as the test (root), not through the helper: its IPC, and grim's
// pictures of what it shows.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "capture/decoded_png.h"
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

// Gives the keyboard focus to the client's window once it has one; false when none came in 10 s.
inline bool focusClient(const testing::SwaySession& sway, int pid) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (swayCommand(sway, "[pid=" + std::to_string(pid) + "] focus")) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// grim's picture (grim's own arguments, then the file), run as the compositor's user; empty
// when it fails.
inline std::optional<testing::DecodedPng> grimShot(const testing::SwaySession& sway,
                                                   const std::vector<std::string>& args) {
  const auto file = sway.folder() / "grim.png";
  std::vector<std::string> all = args;
  all.push_back(file.string());
  testing::ChildProcess grim(sway.clientCommand("/usr/bin/grim", all));
  const auto exit = grim.wait(std::chrono::seconds(10));
  if (!exit.exited || exit.status != 0) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::filesystem::remove(file);
  return testing::decodePng(bytes);
}

}  // namespace velmora::platform::wayland
