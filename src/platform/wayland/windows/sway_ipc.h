// sway's IPC (the i3 protocol over a Unix socket): one request and its reply, bounded in time
// and size. A connection per request, so an idle helper holds no socket and reads nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace velmora::platform::wayland {

class SwayIpc {
 public:
  using Deadline = std::chrono::steady_clock::time_point;
  // The i3 message types we send.
  static constexpr std::uint32_t getTree = 4;
  // A tree of a few thousand windows is well below this; a longer reply is not read.
  static constexpr std::uint32_t maxReplyBytes = 16u << 20;

  // The socket named by $SWAYSOCK unless its sway has ended, else the one sway made in
  // $XDG_RUNTIME_DIR for our user (sway-ipc.<uid>.<pid>.sock) whose sway is still running. Empty
  // when there is none: the compositor has no such IPC.
  static std::optional<std::string> locate();

  explicit SwayIpc(std::string socketPath) : path_(std::move(socketPath)) {}
  const std::string& path() const { return path_; }

  // The reply's payload to one message; empty when the socket does not answer by the deadline
  // (or the calling thread's request is cancelled first), answers another type, or too much.
  std::optional<std::string> request(std::uint32_t type, const std::string& payload,
                                     Deadline deadline) const;

 private:
  std::string path_;
};

}  // namespace velmora::platform::wayland
