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

void PacketWriter::writePacket(const nlohmann::json& packet) {
  if (!packet.is_object()) return;
  // Serialised outside the lock, so a large capture does not hold up other writers.
  std::string line;
  if (!appendCompactJson(packet, line)) return;
  line.push_back('\n');
  std::lock_guard guard(stdoutLock_);
  writeAll(fd_, line.data(), line.size());
}

}  // namespace velmora
