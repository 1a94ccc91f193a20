#include "platform/linux/strings_table.h"

#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>

#include "platform/linux/binary_plist.h"
#include "platform/utf8.h"

namespace velmora::platform::linux_os {
namespace {

// UTF-16 code units to UTF-8; a lone surrogate becomes U+FFFD.
class Utf16Collector {
 public:
  explicit Utf16Collector(std::string& out) : out_(out) {}
  void unit(std::uint16_t value) {
    if (pendingHigh_ != 0) {
      const std::uint32_t high = pendingHigh_;
      pendingHigh_ = 0;
      if (value >= 0xDC00 && value <= 0xDFFF) {
        appendUtf8(out_, 0x10000 + ((high - 0xD800) << 10) + (value - 0xDC00));
        return;
      }
      appendUtf8(out_, 0xFFFD);
    }
    if (value >= 0xD800 && value <= 0xDBFF) {
      pendingHigh_ = value;
    } else {
      appendUtf8(out_, value);  // a lone low surrogate is replaced inside
    }
  }
  void finish() {
    if (pendingHigh_ != 0) appendUtf8(out_, 0xFFFD);
    pendingHigh_ = 0;
  }

 private:
  std::string& out_;
  std::uint32_t pendingHigh_ = 0;  // a high surrogate waiting for its partner, or 0
};

std::string decodeUtf16(std::string_view bytes, bool bigEndian) {
  std::string out;
  out.reserve(bytes.size());
  Utf16Collector collector(out);
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto first = static_cast<unsigned char>(bytes[i]);
    const auto second = static_cast<unsigned char>(bytes[i + 1]);
    collector.unit(
        static_cast<std::uint16_t>(bigEndian ? (first << 8) | second : (second << 8) | first));
  }
  if (bytes.size() % 2 != 0) appendUtf8(out, 0xFFFD);
  collector.finish();
  return out;
}

// The text form: optional braces, "key" = "value"; pairs, a lone "key"; meaning key = key, C
// and C++ comments, quoted strings with escapes or plain unquoted words.
class StringsParser {
 public:
  explicit StringsParser(std::string_view text) : text_(text) {}

  std::optional<InfoDictionary> parse() {
    InfoDictionary table;
    skipSpace();
    const bool braced = peek('{');
    if (braced) {
      ++at_;
      skipSpace();
    }
    while (at_ < text_.size() && !(braced && peek('}'))) {
      auto key = token();
      if (!key) return std::nullopt;
      skipSpace();
      std::string value = *key;
      if (peek('=')) {
        ++at_;
        skipSpace();
        auto read = token();
        if (!read) return std::nullopt;
        value = std::move(*read);
        skipSpace();
      }
      if (!peek(';')) return std::nullopt;
      ++at_;
      table.insert_or_assign(std::move(*key), std::move(value));
      skipSpace();
    }
    if (braced) {
      if (!peek('}')) return std::nullopt;
      ++at_;
      skipSpace();
    }
    if (at_ != text_.size()) return std::nullopt;
    return table;
  }

 private:
  bool peek(char c) const { return at_ < text_.size() && text_[at_] == c; }

  void skipSpace() {
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
        ++at_;
      } else if (text_.substr(at_, 2) == "/*") {
        const std::size_t end = text_.find("*/", at_ + 2);
        at_ = end == std::string_view::npos ? text_.size() : end + 2;
      } else if (text_.substr(at_, 2) == "//") {
        const std::size_t end = text_.find('\n', at_ + 2);
        at_ = end == std::string_view::npos ? text_.size() : end + 1;
      } else if (text_.substr(at_, 3) == "\xEF\xBB\xBF") {
        at_ += 3;  // a stray byte-order mark
      } else {
        return;
      }
    }
  }

  static bool isWordCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '$' || c == ':' || c == '/' || c == '-';
  }

  std::optional<std::string> token() {
    if (peek('"')) return quoted();
    const std::size_t start = at_;
    while (at_ < text_.size() && isWordCharacter(text_[at_])) ++at_;
    if (at_ == start) return std::nullopt;
    return std::string(text_.substr(start, at_ - start));
  }

  static int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  std::optional<std::string> quoted() {
    ++at_;  // the opening quote
    std::string out;
    Utf16Collector escapes(out);
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '"') {
        escapes.finish();
        return out;
      }
      if (c != '\\') {
        escapes.finish();
        out.push_back(c);
        continue;
      }
      if (at_ >= text_.size()) return std::nullopt;
      const char e = text_[at_++];
      if (e == 'U' || e == 'u') {
        std::uint16_t unit = 0;
        int digits = 0;
        while (digits < 4 && at_ < text_.size() && hexValue(text_[at_]) >= 0) {
          unit = static_cast<std::uint16_t>(unit * 16 + hexValue(text_[at_++]));
          ++digits;
        }
        if (digits == 0) return std::nullopt;
        escapes.unit(unit);
        continue;
      }
      escapes.finish();
      if (e >= '0' && e <= '7') {
        unsigned value = static_cast<unsigned>(e - '0');
        for (int i = 0; i < 2 && at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '7';
             ++i) {
          value = value * 8 + static_cast<unsigned>(text_[at_++] - '0');
        }
        appendUtf8(out, value);
        continue;
      }
      switch (e) {
        case 'n':
          out.push_back('\n');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 'a':
          out.push_back('\a');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'v':
          out.push_back('\v');
          break;
        default:
          out.push_back(e);
          break;  // \" \\ \' and anything else stand for themselves
      }
    }
    return std::nullopt;  // unterminated
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

struct PlistFree {
  void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
struct CFree {
  void operator()(void* memory) const { std::free(memory); }
};

bool looksLikePropertyList(std::string_view text) {
  const std::size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return false;
  return text.substr(start).starts_with("<?xml") || text.substr(start).starts_with("<plist") ||
         text.substr(start).starts_with("<!DOCTYPE");
}

// The property-list library reads XML, and frees its tree, by recursion, one level per nested
// element: a file of a megabyte nested tens of thousands deep runs a thread of a few megabytes of
// stack out. Information dictionaries nest a handful of levels; deeper ones are refused unread.
constexpr int maxXmlNesting = 256;

// Counts start tags against end tags; a comment or CDATA section holding tags can only count too
// deep, which refuses an odd file rather than reading a deep one.
bool nestsTooDeep(std::string_view text) {
  int depth = 0;
  std::size_t at = text.find('<');
  while (at != std::string_view::npos && at + 1 < text.size()) {
    const char next = text[at + 1];
    if (next == '/') {
      if (depth > 0) --depth;
    } else if (next != '?' && next != '!') {
      // Searched on from the tag's end, so a run of stray "<" is read once, not once per "<".
      const std::size_t close = text.find('>', at + 1);
      if (close == std::string_view::npos) return false;  // no further element starts
      if (text[close - 1] != '/' && ++depth > maxXmlNesting) return true;  // <true/> is empty
      at = close;
    }
    at = text.find('<', at + 1);
  }
  return false;
}

}  // namespace

std::string decodeTextFile(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return repairUtf8(bytes.substr(3));
  if (bytes.starts_with("\xFF\xFE")) return decodeUtf16(bytes.substr(2), false);
  if (bytes.starts_with("\xFE\xFF")) return decodeUtf16(bytes.substr(2), true);
  return repairUtf8(bytes);
}

std::optional<InfoDictionary> parsePropertyListDictionary(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
    return std::nullopt;
  }
  // The library's binary reader aborts the process on some malformed files (a dictionary key
  // object referenced twice, for one), so binary lists go through a reader of our own.
  if (bytes.starts_with("bplist")) return parseBinaryPlistDictionary(bytes);
  if (nestsTooDeep(bytes)) return std::nullopt;
  plist_t raw = nullptr;
  plist_from_xml(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &raw);
  const std::unique_ptr<void, PlistFree> root(raw);
  if (raw == nullptr || plist_get_node_type(raw) != PLIST_DICT) return std::nullopt;
  InfoDictionary dictionary;
  plist_dict_iter iter = nullptr;
  plist_dict_new_iter(raw, &iter);
  const std::unique_ptr<void, CFree> iterOwner(iter);
  for (;;) {
    char* key = nullptr;
    plist_t value = nullptr;
    plist_dict_next_item(raw, iter, &key, &value);
    const std::unique_ptr<char, CFree> keyOwner(key);
    if (key == nullptr || value == nullptr) break;
    std::optional<std::string> text;
    if (plist_get_node_type(value) == PLIST_STRING) {
      std::uint64_t length = 0;
      if (const char* chars = plist_get_string_ptr(value, &length)) {
        text = repairUtf8(std::string_view(chars, static_cast<std::size_t>(length)));
      }
    }
    dictionary.insert_or_assign(repairUtf8(key), std::move(text));
  }
  return dictionary;
}

std::optional<InfoDictionary> parseStringsTable(std::string_view bytes) {
  if (bytes.starts_with("bplist")) return parsePropertyListDictionary(bytes);
  const std::string text = decodeTextFile(bytes);
  if (looksLikePropertyList(text)) return parsePropertyListDictionary(text);
  return StringsParser(text).parse();
}

}  // namespace velmora::platform::linux_os
