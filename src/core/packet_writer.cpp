#include "core/packet_writer.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

#include "core/json_writer.h"

namespace velmora {

bool writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

namespace {

// Room for the compact text when nothing needs escaping, so large results are not copied while
// the line grows.
std::size_t plainSizeHint(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::string:
      return value.get_ref<const std::string&>().size() + 2;
    case nlohmann::json::value_t::binary:  // written as base64 text
      return base64Length(value.get_binary().size()) + 2;
    case nlohmann::json::value_t::array: {
      std::size_t size = 2;
      for (const auto& element : value) size += plainSizeHint(element) + 1;
      return size;
    }
    case nlohmann::json::value_t::object: {
      std::size_t size = 2;
      for (const auto& [key, element] : value.items())
        size += key.size() + 4 + plainSizeHint(element);
      return size;
    }
    default:
      return 24;
  }
}

// Text that stands in a JSON string as it is: request ids are UUIDs, codes are snake_case.
bool isPlainText(std::string_view text) {
  for (const char c : text) {
    const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                       c == '-' || c == '_';
    if (!plain) return false;
  }
  return true;
}

// Members in the order writePacket gives them: by name.
std::string errorLine(const std::string& id, std::string_view code) {
  std::string line;
  line.reserve(id.size() + code.size() + 40);
  line.append(R"({"error":")")
      .append(code)
      .append(R"(","id":")")
      .append(id)
      .append(R"(","ok":false})");
  return line;
}

}  // namespace

void PacketWriter::writePacket(const nlohmann::json& packet) {
  if (!packet.is_object()) return;
  // Serialised outside the lock, so a large capture does not hold up other writers.
  std::string line;
  line.reserve(plainSizeHint(packet) + 1);
  if (!appendCompactJson(packet, line)) return;
  writeLine(line);
}

void PacketWriter::writeResult(const std::string& id, const nlohmann::json& result) {
  if (!isPlainText(id)) return writePacket(resultPacket(id, result));
  std::string line;
  line.reserve(plainSizeHint(result) + id.size() + 32);
  line.append(R"({"id":")").append(id).append(R"(","ok":true,"result":)");
  if (!appendCompactJson(result, line)) return;
  line.push_back('}');
  writeLine(line);
}

void PacketWriter::writeError(const std::string& id, std::string_view code) {
  if (!isPlainText(id) || !isPlainText(code)) return writePacket(errorPacket(id, code));
  std::string line = errorLine(id, code);
  writeLine(line);
}

void PacketWriter::writeLine(std::string& line) {
  line.push_back('\n');
  takeTurn();
  writeAll(fd_, line.data(), line.size());
  endTurn();
}

void PacketWriter::takeTurn() {
  std::unique_lock guard(stateLock_);
  ++waitingWriters_;
  turnFree_.wait(guard, [this] { return !writing_; });
  --waitingWriters_;
  writing_ = true;
}

void PacketWriter::endTurn() {
  bool wake = false;
  for (;;) {
    std::string kept;
    {
      std::lock_guard guard(stateLock_);
      if (deferred_.empty()) {
        writing_ = false;
        wake = waitingWriters_ > 0;
        break;
      }
      kept.swap(deferred_);
    }
    writeAll(fd_, kept.data(), kept.size());
  }
  if (wake) turnFree_.notify_one();
}

void PacketWriter::writeErrorWithoutBlocking(const std::string& id, std::string_view code) {
  std::string line;
  if (isPlainText(id) && isPlainText(code)) {
    line = errorLine(id, code);
  } else if (!appendCompactJson(errorPacket(id, code), line)) {
    return;
  }
  line.push_back('\n');
  bool overfull = false;
  {
    std::lock_guard guard(stateLock_);
    deferred_ += line;
    if (writing_) return;  // the thread writing now writes it before it gives the turn back
    overfull = deferred_.size() > maxDeferredBytes;
  }
  if (overfull) return drainDeferred();  // a host that reads nothing at all: wait for it
  flushDeferred();
}

bool PacketWriter::hasDeferredToFlush() {
  std::lock_guard guard(stateLock_);
  return !writing_ && !deferred_.empty();
}

namespace {

// True when a write of up to PIPE_BUF bytes would not block: a pipe with a free buffer, a regular
// file, or an output whose reader is gone (the write then fails at once).
bool outputTakesSmallWrite(int fd) {
  pollfd poller{fd, POLLOUT, 0};
  return ::poll(&poller, 1, 0) > 0;
}

}  // namespace

void PacketWriter::flushDeferred() {
  for (;;) {
    std::string chunk;
    {
      std::lock_guard guard(stateLock_);
      if (writing_ || deferred_.empty() || !outputTakesSmallWrite(fd_)) return;
      // Whole lines, at most PIPE_BUF bytes together (an error line is far shorter), so the
      // write fits the room the output just reported.
      std::size_t end =
          deferred_.size() <= PIPE_BUF ? deferred_.size() : deferred_.rfind('\n', PIPE_BUF - 1) + 1;
      if (end == 0) end = deferred_.find('\n') + 1;  // a longer line: written on its own
      chunk = deferred_.substr(0, end);
      deferred_.erase(0, end);
      writing_ = true;
    }
    writeAll(fd_, chunk.data(), chunk.size());
    bool wake = false;
    {
      std::lock_guard guard(stateLock_);
      writing_ = false;
      wake = waitingWriters_ > 0;
    }
    if (wake) turnFree_.notify_one();
  }
}

void PacketWriter::drainDeferred() {
  takeTurn();
  endTurn();
}

}  // namespace velmora
