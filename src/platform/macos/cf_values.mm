#include "platform/macos/cf_values.h"

#include <stdexcept>
#include <vector>

#include "platform/utf8.h"

namespace velmora::platform::macos {

std::optional<std::string> stringOf(CFTypeRef value) {
  if (!value || CFGetTypeID(value) != CFStringGetTypeID()) return std::nullopt;
  const auto text = static_cast<CFStringRef>(value);
  // Read as UTF-16 units, so that an unpaired surrogate is repaired rather than failing the
  // whole conversion.
  std::vector<UniChar> units(static_cast<std::size_t>(CFStringGetLength(text)));
  if (!units.empty()) {
    CFStringGetCharacters(text, CFRange{0, static_cast<CFIndex>(units.size())}, units.data());
  }
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    std::uint32_t scalar = units[i];
    const bool high = scalar >= 0xD800 && scalar <= 0xDBFF;
    if (high && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      scalar = 0x10000 + ((scalar - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    }
    appendUtf8(out, scalar);  // a lone surrogate becomes U+FFFD
  }
  return out;
}

std::optional<std::int64_t> integerOf(CFTypeRef value) {
  if (!value || CFGetTypeID(value) != CFNumberGetTypeID()) return std::nullopt;
  const auto number = static_cast<CFNumberRef>(value);
  if (CFNumberIsFloatType(number)) return std::nullopt;
  std::int64_t out = 0;
  if (!CFNumberGetValue(number, kCFNumberSInt64Type, &out)) return std::nullopt;
  return out;
}

std::optional<bool> booleanOf(CFTypeRef value) {
  if (!value || CFGetTypeID(value) != CFBooleanGetTypeID()) return std::nullopt;
  return CFBooleanGetValue(static_cast<CFBooleanRef>(value)) != 0;
}

CFTypeRef valueAt(CFDictionaryRef dictionary, CFStringRef key) {
  if (!dictionary || CFGetTypeID(dictionary) != CFDictionaryGetTypeID()) return nullptr;
  return CFDictionaryGetValue(dictionary, key);
}

CfRef<CFStringRef> cfString(std::string_view text) {
  return CfRef<CFStringRef>::adopt(
      CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(text.data()),
                              static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, false));
}

NSString* nsString(std::string_view text) {
  return [[NSString alloc] initWithBytes:text.data()
                                  length:text.size()
                                encoding:NSUTF8StringEncoding];
}

std::optional<std::string> utf8Of(NSString* text) { return stringOf((__bridge CFStringRef)text); }

std::exception_ptr errorOf(NSError* error) {
  if (!error) return nullptr;
  return failure(utf8Of(error.localizedDescription).value_or("platform error").c_str());
}

std::exception_ptr failure(const char* what) {
  return std::make_exception_ptr(std::runtime_error(what));
}

}  // namespace velmora::platform::macos
