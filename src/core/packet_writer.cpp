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

}  // namespace

void PacketWriter::writePacket(const nlohmann::json& packet) {
  if (!packet.is_object()) return;
  // Serialised outside the lock, so a large capture does not hold up other writers.
  std::string line;
  line.reserve(plainSizeHint(packet) + 1);
  if (!appendCompactJson(packet, line)) return;
  line.push_back('\n');
  std::lock_guard guard(stdoutLock_);
  writeAll(fd_, line.data(), line.size());
}

}  // namespace velmora
