#include "platform/linux/dconf_user_value.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/linux/unique_fd.h"

namespace velmora::platform::linux_os {
namespace {

constexpr std::size_t largestDatabase = 16 << 20;
constexpr std::uint32_t noParent = 0xffffffffu;
constexpr std::size_t itemSize = 24;  // a hash item: hash, parent, key start, key size, type, value
constexpr std::size_t deepestKey = 64;

// A GVDB file: a header naming the root hash table, whose items each carry their own part of
// the key (after their parent's) and, for values, a pointer to a serialised GVariant "v".
class Database {
 public:
  explicit Database(std::string bytes) : bytes_(std::move(bytes)) {}

  std::optional<std::string_view> valueOf(std::string_view key) const {
    if (bytes_.size() < 24) return std::nullopt;
    const std::uint32_t first = word(0);
    const std::uint32_t second = word(4);
    if (first == 0x72615647u && second == 0x746e6169u) {
      swapped_ = false;
    } else if (first == 0x47566172u && second == 0x69616e74u) {
      swapped_ = true;
    } else {
      return std::nullopt;
    }
    const std::uint32_t start = word(16);
    const std::uint32_t end = word(20);
    if (start > end || end > bytes_.size() || end - start < 8) return std::nullopt;
    const std::uint32_t bloomWords = word(start) & ((1u << 27) - 1);
    const std::uint32_t buckets = word(start + 4);
    const std::uint64_t itemsAt = start + 8ull + 4ull * bloomWords + 4ull * buckets;
    if (itemsAt > end) return std::nullopt;
    items_ = static_cast<std::size_t>(itemsAt);
    count_ = (end - items_) / itemSize;
    for (std::size_t i = 0; i < count_; ++i) {
      const std::size_t at = items_ + i * itemSize;
      if (bytes_[at + 14] != 'v') continue;
      const auto name = fullKey(i);
      if (!name || *name != key) continue;
      const std::uint32_t valueStart = word(at + 16);
      const std::uint32_t valueEnd = word(at + 20);
      if (valueStart > valueEnd || valueEnd > bytes_.size()) return std::nullopt;
      return std::string_view(bytes_).substr(valueStart, valueEnd - valueStart);
    }
    return std::string_view();  // no such key: an empty view
  }

 private:
  std::uint32_t word(std::size_t at) const {
    if (at + 4 > bytes_.size()) return 0;
    std::uint32_t value = 0;
    std::memcpy(&value, bytes_.data() + at, 4);
    return swapped_ ? __builtin_bswap32(value) : value;
  }
  std::uint16_t half(std::size_t at) const {
    std::uint16_t value = 0;
    std::memcpy(&value, bytes_.data() + at, 2);
    return swapped_ ? __builtin_bswap16(value) : value;
  }

  std::optional<std::string> fullKey(std::size_t index) const {
    std::string key;
    for (std::size_t depth = 0; index != noParent; ++depth) {
      if (index >= count_ || depth > deepestKey) return std::nullopt;
      const std::size_t at = items_ + index * itemSize;
      const std::uint32_t keyStart = word(at + 8);
      const std::uint16_t keySize = half(at + 12);
      if (keyStart > bytes_.size() || keySize > bytes_.size() - keyStart) return std::nullopt;
      key.insert(0, bytes_, keyStart, keySize);
      index = word(at + 4);
    }
    return key;
  }

  std::string bytes_;
  mutable bool swapped_ = false;
  mutable std::size_t items_ = 0;
  mutable std::size_t count_ = 0;
};

std::optional<std::string> readWhole(const std::string& path, bool* missing) {
  *missing = false;
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    *missing = errno == ENOENT || errno == ENOTDIR;
    return std::nullopt;
  }
  std::string bytes;
  char buffer[16384];
  while (bytes.size() <= largestDatabase) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return std::nullopt;
}

}  // namespace

std::string dconfUserDatabasePath() {
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/') {
    return std::string(config) + "/dconf/user";
  }
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.config/dconf/user";
}

std::optional<DconfUserValue> readDconfUserValue(const std::string& path, std::string_view key) {
  bool missing = false;
  auto bytes = readWhole(path, &missing);
  if (!bytes) {
    if (missing) return DconfUserValue{};
    return std::nullopt;
  }
  const Database database(std::move(*bytes));
  const auto value = database.valueOf(key);
  if (!value) return std::nullopt;
  if (value->empty()) return DconfUserValue{};
  // A variant holding a boolean: its byte, a zero, then its type.
  if (*value != std::string_view("\x00\x00"
                                 "b",
                                 3) &&
      *value != std::string_view("\x01\x00"
                                 "b",
                                 3)) {
    return std::nullopt;
  }
  return DconfUserValue{true, (*value)[0] == 1};
}

std::string dconfChangeset(std::string_view key, const DconfUserValue& value) {
  // One dictionary entry {smv}: the key with its zero, padding to the maybe-variant's alignment
  // of 8, the value (nothing for a reset; else the variant, "b", and the maybe's zero), and the
  // key's end as a one-byte framing offset. The array adds the entry's end the same way.
  std::string entry(key);
  entry.push_back('\0');
  const std::size_t keyEnd = entry.size();
  entry.resize((keyEnd + 7) / 8 * 8, '\0');
  if (value.set) {
    entry.push_back(value.value ? '\x01' : '\x00');
    entry.push_back('\0');
    entry.push_back('b');
    entry.push_back('\0');
  }
  entry.push_back(static_cast<char>(keyEnd));
  const std::size_t entryEnd = entry.size();
  entry.push_back(static_cast<char>(entryEnd));
  // One-byte offsets hold while the whole stays under 256 bytes; a longer key is no dconf key
  // of ours.
  if (entry.size() >= 256) return {};
  return entry;
}

}  // namespace velmora::platform::linux_os
