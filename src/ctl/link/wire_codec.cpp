#include "ctl/link/wire_codec.h"

#include <sys/random.h>

#include <array>
#include <cstdint>
#include <random>

namespace velmora::ctl {
namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

std::string base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::uint32_t value = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    value = ((value << 8) | c) & 0xFFFFFF;
    bits += 8;
    while (bits >= 6) out.push_back(alphabet[(value >> (bits -= 6)) & 63]);
  }
  if (bits > 0) out.push_back(alphabet[(value << (6 - bits)) & 63]);
  while (out.size() % 4) out.push_back('=');
  return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t value = 0;
  int bits = 0;
  for (std::size_t i = 0; i < text.size() - padding; ++i) {
    const int s = sextet(text[i]);
    if (s < 0) return std::nullopt;
    value = ((value << 6) | static_cast<std::uint32_t>(s)) & 0xFFFFFF;
    bits += 6;
    if (bits >= 8) out.push_back(static_cast<char>((value >> (bits -= 8)) & 0xFF));
  }
  // Bits left over from the last group must be zero, as any standard encoder writes them.
  if ((value & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

std::string newRequestId() {
  std::array<unsigned char, 16> bytes{};
  if (::getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
    std::random_device device;
    for (auto& b : bytes) b = static_cast<unsigned char>(device());
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(digits[bytes[i] >> 4]);
    text.push_back(digits[bytes[i] & 15]);
  }
  return text;
}

bool isUuidText(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !isHex(text[i])) return false;
  }
  return true;
}

std::string requestLine(const std::string& id, const std::string& operation,
                        const nlohmann::json& args) {
  const nlohmann::json request{{"id", id}, {"operation", operation}, {"args", args}};
  return base64Encode(request.dump()) + "\n";
}

std::string cancelLine(const std::string& id) {
  const nlohmann::json request{{"id", id}, {"operation", "cancel"}};
  return base64Encode(request.dump()) + "\n";
}

}  // namespace velmora::ctl
