#include "core/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/utf8.h"

namespace velmora {
namespace {

// Skips the leading bytes that can be copied as they are: printable ASCII other than '"' and
// '\\'. Long runs (base64 images) are scanned a block at a time.
const unsigned char* skipPlain(const unsigned char* p, const unsigned char* end) {
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  while (end - p >= 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Signed compare: bytes from 0x80 up count as negative, so they are caught with controls.
    const __m128i special =
        _mm_or_si128(_mm_cmplt_epi8(block, space),
                     _mm_or_si128(_mm_cmpeq_epi8(block, quote), _mm_cmpeq_epi8(block, backslash)));
    if (const int mask = _mm_movemask_epi8(special); mask != 0) return p + __builtin_ctz(mask);
    p += 16;
  }
#endif
  while (p < end && *p >= 0x20 && *p < 0x80 && *p != '"' && *p != '\\') ++p;
  return p;
}

bool appendString(const std::string& text, std::string& out) {
  static constexpr char hex[] = "0123456789abcdef";
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  out.push_back('"');
  while (p < end) {
    const auto* runStart = p;
    p = skipPlain(p, end);
    out.append(reinterpret_cast<const char*>(runStart), static_cast<std::size_t>(p - runStart));
    if (p == end) break;
    const unsigned char c = *p;
    if (c >= 0x80) {
      const std::size_t length = platform::utf8SequenceLength(
          std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p)));
      if (length == 0) return false;
      out.append(reinterpret_cast<const char*>(p), length);
      p += length;
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        out += "\\u00";
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 0xF]);
    }
    ++p;
  }
  out.push_back('"');
  return true;
}

template <class Number>
void appendNumber(Number number, std::string& out) {
  char buffer[32];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
  out.append(buffer, result.ptr);
}

// Packets are shallow; the bound keeps a runaway value from exhausting the stack.
constexpr int maxDepth = 512;

bool appendValue(const nlohmann::json& value, std::string& out, int depth) {
  using Type = nlohmann::json::value_t;
  if (depth > maxDepth) return false;
  switch (value.type()) {
    case Type::null:
      out += "null";
      return true;
    case Type::boolean:
      out += value.get<bool>() ? "true" : "false";
      return true;
    case Type::number_integer:
      appendNumber(value.get<std::int64_t>(), out);
      return true;
    case Type::number_unsigned:
      appendNumber(value.get<std::uint64_t>(), out);
      return true;
    case Type::number_float: {
      const double d = value.get<double>();
      if (!std::isfinite(d)) return false;
      appendNumber(d, out);
      return true;
    }
    case Type::string:
      return appendString(value.get_ref<const std::string&>(), out);
    case Type::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& element : value) {
        if (!first) out.push_back(',');
        first = false;
        if (!appendValue(element, out, depth + 1)) return false;
      }
      out.push_back(']');
      return true;
    }
    case Type::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, element] : value.items()) {
        if (!first) out.push_back(',');
        first = false;
        if (!appendString(key, out)) return false;
        out.push_back(':');
        if (!appendValue(element, out, depth + 1)) return false;
      }
      out.push_back('}');
      return true;
    }
    case Type::binary: {
      const auto& bytes = value.get_binary();
      if (!bytes.has_subtype() || bytes.subtype() != base64TextSubtype) return false;
      out.reserve(out.size() + base64Length(bytes.size()) + 2);
      out.push_back('"');
      appendBase64(bytes.data(), bytes.size(), out);
      out.push_back('"');
      return true;
    }
    case Type::discarded:
      return false;
  }
  return false;
}

constexpr char base64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Every 12-bit value as its two base64 characters, so three bytes take two lookups.
struct PairTable {
  char pairs[4096][2];
  constexpr PairTable() : pairs() {
    for (int i = 0; i < 4096; ++i) {
      pairs[i][0] = base64Alphabet[i >> 6];
      pairs[i][1] = base64Alphabet[i & 63];
    }
  }
};
constexpr PairTable pairTable;

}  // namespace

nlohmann::json base64Text(std::vector<std::uint8_t>&& bytes) {
  return nlohmann::json::binary(std::move(bytes), base64TextSubtype);
}

void appendBase64(const std::uint8_t* bytes, std::size_t count, std::string& out) {
  const std::size_t start = out.size();
  out.resize(start + base64Length(count));
  char* text = out.data() + start;
  std::size_t i = 0;
  for (; i + 3 <= count; i += 3, text += 4) {
    const std::uint32_t group =
        (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    std::memcpy(text, pairTable.pairs[group >> 12], 2);
    std::memcpy(text + 2, pairTable.pairs[group & 0xFFF], 2);
  }
  if (const std::size_t rest = count - i; rest > 0) {
    const std::uint32_t group =
        (std::uint32_t{bytes[i]} << 16) | (rest == 2 ? std::uint32_t{bytes[i + 1]} << 8 : 0);
    text[0] = base64Alphabet[group >> 18];
    text[1] = base64Alphabet[(group >> 12) & 63];
    text[2] = rest == 2 ? base64Alphabet[(group >> 6) & 63] : '=';
    text[3] = '=';
  }
}

bool appendCompactJson(const nlohmann::json& value, std::string& out) {
  return appendValue(value, out, 0);
}

}  // namespace velmora
