#include "core/packet_writer.h"

#include <unistd.h>

#include <cerrno>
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

}  // namespace

void PacketWriter::writePacket(const nlohmann::json& packet) {
  if (!packet.is_object()) return;
  // Serialised outside the lock, so a large capture does not hold up other writers.
  std::string line;
  line.reserve(plainSizeHint(packet) + 1);
  if (!appendCompactJson(packet, line)) return;
  writeLine(line);
}

// Members in the order writePacket gives them: by name.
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
  std::string line;
  line.reserve(id.size() + code.size() + 40);
  line.append(R"({"error":")").append(code).append(R"(","id":")").append(id).append(R"(","ok":false})");
  writeLine(line);
}

void PacketWriter::writeLine(std::string& line) {
  line.push_back('\n');
  std::lock_guard guard(stdoutLock_);
  writeAll(fd_, line.data(), line.size());
}

}  // namespace velmora
