// The single writer of standard output: one packet, one compact JSON line, one locked write.
#pragma once

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace velmora {

// The answer packets, shaped in one place for the intake loop and the dispatcher alike.
inline nlohmann::json resultPacket(const std::string& id, nlohmann::json result) {
  return {{"id", id}, {"ok", true}, {"result", std::move(result)}};
}
inline nlohmann::json errorPacket(const std::string& id, std::string_view code) {
  return {{"id", id}, {"ok", false}, {"error", std::string(code)}};
}

class PacketWriter {
 public:
  explicit PacketWriter(int fd) : fd_(fd) {}

  // Writes packet as one line. A packet that cannot be encoded is dropped without trace, and so
  // are write errors: a closed output must never stop the helper.
  void writePacket(const nlohmann::json& packet);
  // The same lines as writePacket(resultPacket(...)) and writePacket(errorPacket(...)), shaped
  // without building the packet object around the value.
  void writeResult(const std::string& id, const nlohmann::json& result);
  void writeError(const std::string& id, std::string_view code);

 private:
  void writeLine(std::string& line);

  int fd_;
  std::mutex stdoutLock_;
};

// Writes every byte, resuming after partial writes and interrupted calls. False on a write error.
bool writeAll(int fd, const char* data, std::size_t size);

}  // namespace velmora
