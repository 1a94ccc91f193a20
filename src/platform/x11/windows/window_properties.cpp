#include "platform/x11/windows/window_properties.h"

#include <cstring>

#include "platform/utf8.h"

namespace velmora::platform::x11 {

namespace {
constexpr std::uint32_t maxPropertyWords = 16384;  // 64 KiB: longer names are cut, not refused

std::string latin1ToUtf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      text.push_back(c);
    } else {
      text.push_back(static_cast<char>(0xC0 | (byte >> 6)));
      text.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    }
  }
  return text;
}

// Compound text starts out as ISO 8859-1 (GL ASCII, GR Latin-1). Escape sequences switch
// character sets we do not decode; their bytes are dropped and the rest read as Latin-1, which
// keeps the common case (plain Latin-1 names) exact and everything else valid UTF-8.
std::string compoundTextToUtf8(std::string_view bytes) {
  std::string plain;
  plain.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte == 0x1B) {  // ESC, intermediate bytes 0x20-0x2F, then one final byte 0x30-0x7E
      ++i;
      while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) >= 0x20 &&
             static_cast<unsigned char>(bytes[i]) <= 0x2F) {
        ++i;
      }
      continue;
    }
    if (byte == 0x9B) {  // CSI direction sequences: parameters up to a final byte
      while (i + 1 < bytes.size() && static_cast<unsigned char>(bytes[i + 1]) < 0x40) ++i;
      ++i;
      continue;
    }
    plain.push_back(bytes[i]);
  }
  return latin1ToUtf8(plain);
}
}  // namespace

xcb_get_property_cookie_t requestProperty(xcb_connection_t* connection, xcb_window_t window,
                                          xcb_atom_t property) {
  return xcb_get_property(connection, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0,
                          maxPropertyWords);
}

PropertyReply collectProperty(xcb_connection_t* connection, xcb_get_property_cookie_t cookie) {
  return waitReply<xcb_get_property_reply_t>(connection, cookie, xcb_get_property_reply);
}

std::vector<std::uint32_t> propertyItems(const xcb_get_property_reply_t* reply, xcb_atom_t type) {
  if (!reply || reply->type != type || reply->format != 32) return {};
  const auto count = static_cast<std::size_t>(xcb_get_property_value_length(reply)) / 4;
  std::vector<std::uint32_t> items(count);
  if (count > 0) std::memcpy(items.data(), xcb_get_property_value(reply), count * 4);
  return items;
}

std::optional<std::string> propertyText(const xcb_get_property_reply_t* reply, const Atoms& atoms) {
  if (!reply || reply->format != 8 || reply->type == XCB_ATOM_NONE) return std::nullopt;
  const std::string_view bytes(static_cast<const char*>(xcb_get_property_value(reply)),
                               static_cast<std::size_t>(xcb_get_property_value_length(reply)));
  if (reply->type == atoms.utf8String) return repairUtf8(bytes);
  if (reply->type == XCB_ATOM_STRING) return latin1ToUtf8(bytes);
  if (reply->type == atoms.compoundText) return compoundTextToUtf8(bytes);
  return std::nullopt;
}

std::optional<std::uint32_t> wmState(const xcb_get_property_reply_t* reply, const Atoms& atoms) {
  const auto items = propertyItems(reply, atoms.wmState);
  if (items.empty()) return std::nullopt;
  return items[0];
}

}  // namespace velmora::platform::x11
