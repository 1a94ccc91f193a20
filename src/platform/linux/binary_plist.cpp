#include "platform/linux/binary_plist.h"

#include <cstdint>
#include <string>

#include "platform/utf8.h"

namespace velmora::platform::linux_os {
namespace {

constexpr std::size_t headerBytes = 8;
constexpr std::size_t trailerBytes = 32;

// Reads the parts of the format a top-level dictionary needs, checking every offset against the
// object area (header to offset table), so no value of the file can send a read outside it.
class BinaryPlist {
 public:
  explicit BinaryPlist(std::string_view bytes) : bytes_(bytes) {}

  std::optional<InfoDictionary> topDictionary() {
    if (bytes_.size() < headerBytes + trailerBytes || !bytes_.starts_with("bplist0")) {
      return std::nullopt;
    }
    const std::size_t trailer = bytes_.size() - trailerBytes;
    offsetSize_ = byteAt(trailer + 6);
    refSize_ = byteAt(trailer + 7);
    const auto count = bigEndian(trailer + 8, 8);
    const auto top = bigEndian(trailer + 16, 8);
    const auto table = bigEndian(trailer + 24, 8);
    if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8) return std::nullopt;
    if (!count || !top || !table || *count == 0 || *count > bytes_.size()) return std::nullopt;
    if (*table < headerBytes || *table > trailer || (trailer - *table) / offsetSize_ < *count) {
      return std::nullopt;
    }
    objects_ = *count;
    table_ = *table;
    if (*top >= objects_) return std::nullopt;

    const auto start = objectStart(*top);
    if (!start || byteAt(*start) >> 4 != 0xD) return std::nullopt;
    std::size_t at = *start;
    const auto entries = countOf(at);
    if (!entries || *entries > (table_ - at) / (2 * refSize_)) return std::nullopt;
    InfoDictionary dictionary;
    for (std::uint64_t i = 0; i < *entries; ++i) {
      const auto keyRef = bigEndian(at + i * refSize_, refSize_);
      const auto valueRef = bigEndian(at + (*entries + i) * refSize_, refSize_);
      if (!keyRef || !valueRef) return std::nullopt;
      auto key = text(*keyRef);
      if (!key) return std::nullopt;  // every key of a dictionary is text
      dictionary.insert_or_assign(std::move(*key), text(*valueRef));
    }
    return dictionary;
  }

 private:
  unsigned byteAt(std::size_t at) const { return static_cast<unsigned char>(bytes_[at]); }

  // An unsigned big-endian number of `size` bytes inside the file.
  std::optional<std::uint64_t> bigEndian(std::size_t at, std::size_t size) const {
    if (size > 8 || at > bytes_.size() || bytes_.size() - at < size) return std::nullopt;
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i) value = (value << 8) | byteAt(at + i);
    return value;
  }

  std::optional<std::size_t> objectStart(std::uint64_t index) const {
    if (index >= objects_) return std::nullopt;
    const auto offset = bigEndian(table_ + index * offsetSize_, offsetSize_);
    if (!offset || *offset < headerBytes || *offset >= table_) return std::nullopt;
    return static_cast<std::size_t>(*offset);
  }

  // The length in an object's marker (low nibble, or a following integer object); moves `at`
  // past the marker and the length.
  std::optional<std::uint64_t> countOf(std::size_t& at) const {
    const unsigned low = byteAt(at) & 0x0F;
    ++at;
    if (low != 0x0F) return low;
    if (at >= table_ || byteAt(at) >> 4 != 0x1) return std::nullopt;
    const std::size_t size = std::size_t{1} << (byteAt(at) & 0x0F);
    if (size > 8) return std::nullopt;
    const auto value = bigEndian(at + 1, size);
    if (!value || at + 1 + size > table_) return std::nullopt;
    at += 1 + size;
    return value;
  }

  // The text of a string object; empty for any other kind of object.
  std::optional<std::string> text(std::uint64_t index) const {
    const auto start = objectStart(index);
    if (!start) return std::nullopt;
    const unsigned kind = byteAt(*start) >> 4;
    if (kind != 0x5 && kind != 0x6) return std::nullopt;
    std::size_t at = *start;
    const auto length = countOf(at);
    if (!length) return std::nullopt;
    const std::uint64_t unitBytes = kind == 0x6 ? 2 : 1;
    if (*length > (table_ - at) / unitBytes) return std::nullopt;
    const std::string_view raw = bytes_.substr(at, static_cast<std::size_t>(*length * unitBytes));
    if (kind == 0x5) return repairUtf8(raw);
    return utf16BigEndianToUtf8(raw);
  }

  static std::string utf16BigEndianToUtf8(std::string_view raw) {
    std::u16string units;
    units.reserve(raw.size() / 2);
    for (std::size_t i = 0; i + 1 < raw.size(); i += 2) {
      units.push_back(static_cast<char16_t>((static_cast<unsigned char>(raw[i]) << 8) |
                                            static_cast<unsigned char>(raw[i + 1])));
    }
    std::string out;
    for (std::size_t i = 0; i < units.size(); ++i) {
      std::uint32_t scalar = units[i];
      if (scalar >= 0xD800 && scalar <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
          units[i + 1] <= 0xDFFF) {
        scalar = 0x10000 + ((scalar - 0xD800) << 10) + (units[i + 1] - 0xDC00);
        ++i;
      } else if (scalar >= 0xD800 && scalar <= 0xDFFF) {
        scalar = 0xFFFD;
      }
      appendUtf8(out, scalar);
    }
    return out;
  }

  std::string_view bytes_;
  std::size_t offsetSize_ = 0;
  std::size_t refSize_ = 0;
  std::uint64_t objects_ = 0;
  std::size_t table_ = 0;
};

}  // namespace

std::optional<InfoDictionary> parseBinaryPlistDictionary(std::string_view bytes) {
  return BinaryPlist(bytes).topDictionary();
}

}  // namespace velmora::platform::linux_os
