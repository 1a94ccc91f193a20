// Base64 (standard alphabet, "=" padding), as the host encodes request lines.
#pragma once

#include <string>
#include <string_view>

namespace velmora::testing {

inline std::string base64Encode(std::string_view bytes) {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  unsigned value = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    value = (value << 8) | c;
    bits += 8;
    while (bits >= 6) out.push_back(alphabet[(value >> (bits -= 6)) & 63]);
  }
  if (bits > 0) out.push_back(alphabet[(value << (6 - bits)) & 63]);
  while (out.size() % 4) out.push_back('=');
  return out;
}

}  // namespace velmora::testing
