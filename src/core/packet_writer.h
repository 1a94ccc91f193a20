// The single writer of standard output: one packet, one compact JSON line, one locked write.
#pragma once

#include <condition_variable>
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

// Lines never interleave: one thread at a time holds the turn to write, and writes whole lines.
// The intake must never block on the output (it has to keep reading, or a host that writes
// requests before it reads answers could never get a "cancel" through), so its own packets wait
// in memory while the output is full or another thread writes; whoever holds the turn next, or
// the intake itself once the output has room, writes them.
class PacketWriter {
 public:
  explicit PacketWriter(int fd) : fd_(fd) {}

  int fd() const { return fd_; }

  // Writes packet as one line. A packet that cannot be encoded is dropped without trace, and so
  // are write errors: a closed output must never stop the helper. Blocks while the output is full.
  void writePacket(const nlohmann::json& packet);
  // The same lines as writePacket(resultPacket(...)) and writePacket(errorPacket(...)), shaped
  // without building the packet object around the value.
  void writeResult(const std::string& id, const nlohmann::json& result);
  void writeError(const std::string& id, std::string_view code);

  // For the intake: writes the error line now if that cannot block, else keeps it for later.
  // Only past maxDeferredBytes of kept lines does it wait for the output, like writeError.
  void writeErrorWithoutBlocking(const std::string& id, std::string_view code);
  // True when kept lines wait and no other thread is writing: the intake should then watch the
  // output and call flushDeferred once it has room.
  bool hasDeferredToFlush();
  // Writes kept lines as far as the output takes them without blocking.
  void flushDeferred();
  // Writes every kept line, waiting for the output as long as it takes (at shutdown).
  void drainDeferred();

  static constexpr std::size_t maxDeferredBytes = 1024 * 1024;

 private:
  void writeLine(std::string& line);
  void takeTurn();
  // Writes what was kept meanwhile, then gives the turn back.
  void endTurn();

  int fd_;
  std::mutex stateLock_;  // held for one short step, never across a write
  std::condition_variable turnFree_;
  bool writing_ = false;
  int waitingWriters_ = 0;
  std::string deferred_;  // whole lines, in the order they were given
};

// Writes every byte, resuming after partial writes and interrupted calls. False on a write error.
bool writeAll(int fd, const char* data, std::size_t size);

}  // namespace velmora
