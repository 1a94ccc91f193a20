// Runs the helper in-process on a given platform, talking to it through pipes as the host would.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "support/pipe_lines.h"

namespace velmora::testing {

// Base64 of the compact text of a request object.
std::string encodeRequest(const nlohmann::json& request);
// A request object with a fresh id of the given index, e.g. requestId(1).
std::string requestId(int index);

class HelperSession {
 public:
  explicit HelperSession(platform::Platform& platform, std::vector<std::string> cliArgs = {});
  // Closes the input, waits for the helper to finish.
  ~HelperSession();
  HelperSession(const HelperSession&) = delete;
  HelperSession& operator=(const HelperSession&) = delete;

  void sendLine(const std::string& line);  // a line feed is appended
  void sendRaw(const std::string& bytes);
  void send(const nlohmann::json& request) { sendLine(encodeRequest(request)); }
  void closeInput();

  // The next packet, or empty when none arrives in time or the output ended.
  std::optional<nlohmann::json> nextPacket(
      std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The next packet line as written, without its line feed.
  std::optional<std::string> nextLine(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits for the helper to return; its exit status.
  int wait();
  // Everything written after the packets read so far, once the helper has ended.
  std::string remainingOutput();
  std::string errorOutput();

 private:
  int inputWrite_ = -1;
  PipeLines output_;
  PipeLines error_;
  std::optional<int> status_;
  std::thread thread_;
  int statusFromThread_ = -1;
};

}  // namespace velmora::testing
