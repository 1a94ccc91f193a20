#include "core/request_scan.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace velmora {
namespace {

class Scanner {
 public:
  explicit Scanner(std::string_view text) : at_(text.data()), end_(text.data() + text.size()) {}

  std::optional<RequestMembers> scan() {
    RequestMembers members;
    skipByteOrderMark();
    skipSpace();
    if (peek() == '{') {
      members.topIsObject = true;
      if (!scanTopObject(members)) return std::nullopt;
    } else if (!scanValue()) {
      return std::nullopt;
    }
    skipSpace();
    if (at_ != end_) return std::nullopt;
    return members;
  }

 private:
  int peek() const { return at_ < end_ ? static_cast<unsigned char>(*at_) : -1; }
  bool take(char c) {
    if (peek() != static_cast<unsigned char>(c)) return false;
    ++at_;
    return true;
  }
  void skipSpace() {
    while (at_ < end_ && (*at_ == ' ' || *at_ == '\t' || *at_ == '\n' || *at_ == '\r')) ++at_;
  }
  void skipByteOrderMark() {
    if (end_ - at_ >= 3 && at_[0] == '\xEF' && at_[1] == '\xBB' && at_[2] == '\xBF') at_ += 3;
  }

  bool scanTopObject(RequestMembers& members) {
    ++at_;  // {
    skipSpace();
    if (take('}')) return true;
    std::string key;
    for (;;) {
      skipSpace();
      key.clear();
      if (!scanString(&key)) return false;
      skipSpace();
      if (!take(':')) return false;
      skipSpace();
      std::optional<std::string>* text = key == "id"          ? &members.id
                                         : key == "operation" ? &members.operation
                                                              : nullptr;
      if (text) {
        if (peek() == '"') {
          std::string value;
          if (!scanString(&value)) return false;
          *text = std::move(value);
        } else {
          text->reset();
          if (!scanValue()) return false;
        }
      } else {
        if (key == "args") {
          members.argsIsObject = peek() == '{';
          members.argsIsEmpty = members.argsIsObject && isEmptyObjectAhead();
        }
        if (!scanValue()) return false;
      }
      skipSpace();
      if (take('}')) return true;
      if (!take(',')) return false;
    }
  }

  bool isEmptyObjectAhead() const {
    const char* p = at_ + 1;
    while (p < end_ && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
    return p < end_ && *p == '}';
  }

  // One value of any kind; nesting is tracked on a stack of its own, not by recursion.
  bool scanValue() {
    std::vector<char> open;  // '{' or '[' for each container we are inside
    for (;;) {
      skipSpace();
      const int c = peek();
      bool closedAtOnce = false;
      if (c == '{' || c == '[') {
        ++at_;
        skipSpace();
        if (take(c == '{' ? '}' : ']')) {
          closedAtOnce = true;
        } else {
          open.push_back(static_cast<char>(c));
          if (c == '{' && !scanKey()) return false;
          continue;
        }
      }
      if (!closedAtOnce && !scanScalar(c)) return false;
      // After a value: close containers, or go on to the next element.
      for (;;) {
        if (open.empty()) return true;
        skipSpace();
        if (take(',')) {
          if (open.back() == '{' && !scanKey()) return false;
          break;
        }
        if (!take(open.back() == '{' ? '}' : ']')) return false;
        open.pop_back();
      }
    }
  }

  bool scanKey() {
    skipSpace();
    if (!scanString(nullptr)) return false;
    skipSpace();
    return take(':');
  }

  bool scanScalar(int c) {
    switch (c) {
      case '"':
        return scanString(nullptr);
      case 't':
        return scanWord("true");
      case 'f':
        return scanWord("false");
      case 'n':
        return scanWord("null");
      default:
        return (c == '-' || (c >= '0' && c <= '9')) && scanNumber();
    }
  }

  bool scanWord(std::string_view word) {
    if (static_cast<std::size_t>(end_ - at_) < word.size() ||
        std::string_view(at_, word.size()) != word) {
      return false;
    }
    at_ += word.size();
    return true;
  }

  bool digits() {
    const char* from = at_;
    while (at_ < end_ && *at_ >= '0' && *at_ <= '9') ++at_;
    return at_ != from;
  }

  bool scanNumber() {
    const char* from = at_;
    take('-');
    if (!take('0') && !(peek() >= '1' && peek() <= '9' && digits())) return false;
    bool whole = true;
    if (take('.')) {
      whole = false;
      if (!digits()) return false;
    }
    if (take('e') || take('E')) {
      whole = false;
      if (!take('+')) take('-');
      if (!digits()) return false;
    }
    // A number too large for a double is refused by the parser; whole numbers of up to 19 digits
    // always fit.
    if (whole && at_ - from <= 20) return true;
    const std::string token(from, at_);
    return std::isfinite(std::strtod(token.c_str(), nullptr));
  }

  int hexDigit() {
    const int c = peek();
    ++at_;
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  // The four hex digits after "\u"; -1 if they are not.
  int codeUnit() {
    int unit = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_ >= end_) return -1;
      const int digit = hexDigit();
      if (digit < 0) return -1;
      unit = unit * 16 + digit;
    }
    return unit;
  }

  static void appendUtf8(std::string& out, std::uint32_t scalar) {
    if (scalar < 0x80) {
      out.push_back(static_cast<char>(scalar));
    } else if (scalar < 0x800) {
      out.push_back(static_cast<char>(0xC0 | scalar >> 6));
      out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    } else if (scalar < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | scalar >> 12));
      out.push_back(static_cast<char>(0x80 | (scalar >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | scalar >> 18));
      out.push_back(static_cast<char>(0x80 | (scalar >> 12 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (scalar >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    }
  }

  bool scanEscape(std::string* out) {
    const int c = peek();
    ++at_;
    char plain = 0;
    switch (c) {
      case '"':
      case '\\':
      case '/':
        plain = static_cast<char>(c);
        break;
      case 'b':
        plain = '\b';
        break;
      case 'f':
        plain = '\f';
        break;
      case 'n':
        plain = '\n';
        break;
      case 'r':
        plain = '\r';
        break;
      case 't':
        plain = '\t';
        break;
      case 'u': {
        const int unit = codeUnit();
        if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return false;
        std::uint32_t scalar = static_cast<std::uint32_t>(unit);
        if (unit >= 0xD800 && unit <= 0xDBFF) {  // must be followed by its low half
          if (!take('\\') || !take('u')) return false;
          const int low = codeUnit();
          if (low < 0xDC00 || low > 0xDFFF) return false;
          scalar = 0x10000 + ((scalar - 0xD800) << 10) + static_cast<std::uint32_t>(low - 0xDC00);
        }
        if (out) appendUtf8(*out, scalar);
        return true;
      }
      default:
        return false;
    }
    if (out) out->push_back(plain);
    return true;
  }

  // One well-formed UTF-8 sequence of two to four bytes, lead byte included (RFC 3629).
  bool scanMultiByte(std::string* out) {
    const char* from = at_;
    const auto byte = [&](int i) {
      return from + i < end_ ? static_cast<unsigned char>(from[i]) : 0u;
    };
    const unsigned lead = byte(0);
    unsigned low = 0x80, high = 0xBF;  // the allowed range of the second byte
    int length = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
    } else {
      return false;
    }
    if (byte(1) < low || byte(1) > high) return false;
    for (int i = 2; i < length; ++i) {
      if (byte(i) < 0x80 || byte(i) > 0xBF) return false;
    }
    at_ += length;
    if (out) out->append(from, static_cast<std::size_t>(length));
    return true;
  }

  bool scanString(std::string* out) {
    if (!take('"')) return false;
    for (;;) {
      const char* run = at_;
      while (at_ < end_) {
        const auto c = static_cast<unsigned char>(*at_);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++at_;
      }
      if (out) out->append(run, static_cast<std::size_t>(at_ - run));
      const int c = peek();
      if (c == '"') {
        ++at_;
        return true;
      }
      if (c == '\\') {
        ++at_;
        if (!scanEscape(out)) return false;
      } else if (c >= 0x80) {
        if (!scanMultiByte(out)) return false;
      } else {
        return false;  // the end of the text, or a control character
      }
    }
  }

  const char* at_;
  const char* end_;
};

}  // namespace

std::optional<RequestMembers> scanRequestText(std::string_view text) {
  return Scanner(text).scan();
}

}  // namespace velmora
