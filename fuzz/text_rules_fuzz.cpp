// Text other applications hand us — window titles and application names, as UTF-8 or as UTF-16
// with lone surrogates — through the cleaning, the case-insensitive containment, the title a
// window row shows and the text rules application names pass. Checked cheaply: valid UTF-8,
// within its limit, no control characters left, transforms that are stable and orders that agree
// both ways.
#include <unicode/ustring.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/globals.h"
#include "core/json_writer.h"
#include "core/text_checks.h"
#include "core/text_sanitizing.h"
#include "desktop/localized_contains.h"
#include "desktop/window_row.h"
#include "platform/utf8.h"
#include "support/scripted_desktop.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// The text's UTF-16 length, or nothing when it is not valid UTF-8 or holds a control scalar.
std::optional<std::size_t> cleanUnits(std::string_view text) {
  std::size_t units = 0;
  while (!text.empty()) {
    const auto length = velmora::platform::utf8SequenceLength(text);
    if (length == 0) return std::nullopt;
    const auto first = static_cast<unsigned char>(text[0]);
    if (first < 0x20 || first == 0x7F) return std::nullopt;
    if (first == 0xC2 && static_cast<unsigned char>(text[1]) <= 0x9F) return std::nullopt;
    units += length == 4 ? 2 : 1;
    text.remove_prefix(length);
  }
  return units;
}

// UTF-16 code units, little-endian, as a backend converts them: lone surrogates become U+FFFD.
std::string fromUtf16(std::string_view bytes) {
  std::u16string units(bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                     static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
  }
  std::string out(units.size() * 3, '\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length,
                     reinterpret_cast<const UChar*>(units.data()),
                     static_cast<int32_t>(units.size()), 0xFFFD, nullptr, &status);
  check(U_SUCCESS(status));
  out.resize(static_cast<std::size_t>(length));
  return out;
}

bool printableAscii(std::string_view text) {
  for (const char c : text) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

std::string lowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

void checkSanitizing(std::string_view text, std::size_t maxLen) {
  const std::string clean = velmora::sanitizeText(text, maxLen);
  const auto units = cleanUnits(clean);
  check(units && *units <= maxLen);
  check(velmora::sanitizeText(clean, maxLen) == clean);  // cleaning clean text changes nothing
}

void checkContainment(const std::string& text, const std::string& needle) {
  const bool found = velmora::localizedCaseInsensitiveContains(text, needle);
  if (needle.empty()) check(!found);
  // Plain letters and punctuation compare as case-folded bytes do.
  if (!needle.empty() && printableAscii(text) && printableAscii(needle)) {
    const bool expected = lowerAscii(text).find(lowerAscii(needle)) != std::string::npos;
    // Only one direction is sure: the collator ignores nothing in printable ASCII but may
    // match punctuation and spaces more loosely than bytes do.
    if (expected) check(found);
  }
}

bool validUtf8(std::string_view text) { return velmora::platform::isValidUtf8(text); }

void checkTextRules(const std::string& a, const std::string& b) {
  const std::string trimmedA = velmora::trimmed(a);
  check(a.find(trimmedA) != std::string::npos && velmora::trimmed(trimmedA) == trimmedA);
  check(!velmora::containsControlScalar(velmora::sanitizeText(a, a.size())));
  if (velmora::validDisplayName(a)) {
    check(!velmora::containsControlScalar(a) && velmora::utf16Length(a) <= 128 &&
          !trimmedA.empty());
  }
  check(velmora::compareCanonical(a, b) == -velmora::compareCanonical(b, a));
  check(velmora::compareLocalizedCaseInsensitive(a, b) ==
        -velmora::compareLocalizedCaseInsensitive(b, a));
  if (!validUtf8(a)) return;
  check(velmora::compareLocalizedCaseInsensitive(a, a) == 0);
  check(velmora::graphemeCount(a) <= velmora::utf16Length(a));
  const std::string canonical = velmora::canonicalForm(a);
  check(validUtf8(canonical) && velmora::canonicalForm(canonical) == canonical);
  check(velmora::canonicallyEqual(a, canonical));
  check(validUtf8(velmora::lowercased(a)));
}

void checkTitle(const std::string& owner, const std::string& window, bool serverNameMissing) {
  using velmora::testing::ScriptedDesktop;
  ScriptedDesktop desktop;
  desktop.permissions.accessibility = true;
  velmora::platform::RunningApplication app;
  app.localizedName = owner;
  app.launchDate = 1.7e9;
  desktop.addApp(300, app);
  desktop.addWindow({.number = 11, .pid = 300, .title = window, .bounds = {10, 20, 400, 300}});
  // Some windows have no window-server name, and their title comes from Accessibility.
  if (serverNameMissing) desktop.windows.front().name.reset();
  const auto row = velmora::observeQuartzWindowRow(desktop, desktop.windows.front(),
                                                   nlohmann::json::object(), 300);
  check(row.has_value());
  const std::string& title = (*row)["title"].get_ref<const std::string&>();
  const auto units = cleanUnits(title);
  check(units && *units <= velmora::maxTitleUnits);
  if (owner.empty() && window.empty()) check(title == "Window 11");
  if (owner.empty() && !window.empty()) {
    check(title == velmora::sanitizeText(window, velmora::maxTitleUnits));
  }
  std::string out;
  check(velmora::appendCompactJson(*row, out));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  velmora::installGlobals(77);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  // Byte 0: bit 0 takes the rest as UTF-16, bit 1 drops the window-server name. Byte 1 is the
  // cleaning limit, byte 2 the length of the owner's name (in bytes, or in units as UTF-16); the
  // window's name is what follows.
  const bool utf16 = data[0] & 1;
  const bool serverNameMissing = data[0] & 2;
  const std::size_t maxLen = data[1];
  std::string_view rest(reinterpret_cast<const char*>(data) + 3, size - 3);
  const std::size_t split = std::min<std::size_t>(data[2] * (utf16 ? 2 : 1), rest.size());
  std::string owner(rest.substr(0, split));
  std::string window(rest.substr(split));
  if (utf16) {
    owner = fromUtf16(owner);
    window = fromUtf16(window);
  }

  checkSanitizing(owner, maxLen);
  checkSanitizing(window, maxLen);
  checkSanitizing(window, velmora::maxTitleUnits);
  checkContainment(window, owner);
  checkTextRules(window, owner);
  checkTitle(owner, window, serverNameMissing);
  return 0;
}
