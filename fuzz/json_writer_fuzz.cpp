// The packet writer's JSON encoder given arbitrary bytes in keys and strings: the text it makes is
// valid UTF-8 JSON that reads back as the same value, or it refuses (and the packet is dropped).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/json_writer.h"
#include "platform/utf8.h"

namespace {

bool validUtf8(std::string_view text) { return velmora::platform::isValidUtf8(text); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // The first third is a key, the rest a string value and, split in two, an array of strings.
  const auto keyLength = bytes.size() / 3;
  const std::string key(bytes.substr(0, keyLength));
  const std::string value(bytes.substr(keyLength));
  const std::string half(value.substr(0, value.size() / 2));
  // The key sits in an object of its own: beside another member it could be that member's name,
  // and the duplicate would drop one of the texts from the packet.
  nlohmann::json packet = {{"id", "x"},
                           {"result", {{"map", {{key, value}}}, {"list", {half, 1.5, -7}}}}};

  std::string out;
  const bool encoded = velmora::appendCompactJson(packet, out);
  const bool allValid = validUtf8(key) && validUtf8(value) && validUtf8(half);
  if (encoded != allValid) std::abort();
  if (!encoded) return 0;
  if (!validUtf8(out) || out.find('\n') != std::string::npos) std::abort();
  const auto back = nlohmann::json::parse(out, nullptr, false);
  if (back != packet) std::abort();
  return 0;
}
