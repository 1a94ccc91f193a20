#include "platform/x11/input/xsettings_double_click.h"

#include <string>

#include "platform/x11/connection/xcb_owned_reply.h"

namespace velmora::x11 {
namespace {

class Reader {
 public:
  Reader(std::span<const std::uint8_t> bytes, bool bigEndian) : b_(bytes), big_(bigEndian) {}
  bool skip(std::size_t n) {
    if (b_.size() - pos_ < n) return false;
    pos_ += n;
    return true;
  }
  std::optional<std::uint32_t> card(std::size_t width) {
    if (b_.size() - pos_ < width) return std::nullopt;
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < width; ++i) {
      const std::size_t index = big_ ? i : width - 1 - i;
      v = (v << 8) | b_[pos_ + index];
    }
    pos_ += width;
    return v;
  }
  std::optional<std::string_view> text(std::size_t length) {
    if (b_.size() - pos_ < length) return std::nullopt;
    std::string_view s(reinterpret_cast<const char*>(b_.data() + pos_), length);
    pos_ += length;
    return s;
  }

 private:
  std::span<const std::uint8_t> b_;
  bool big_;
  std::size_t pos_ = 0;
};

constexpr std::size_t padded(std::size_t n) { return (n + 3U) & ~std::size_t{3}; }

}  // namespace

std::optional<std::int32_t> xsettingsInteger(std::span<const std::uint8_t> blob,
                                             std::string_view name) {
  if (blob.size() < 12) return std::nullopt;
  // Byte order: 0 LSBFirst, 1 MSBFirst, as in the X protocol.
  if (blob[0] > 1) return std::nullopt;
  Reader r(blob, blob[0] == 1);
  r.skip(4);
  if (!r.card(4)) return std::nullopt;  // serial
  const auto count = r.card(4);
  if (!count) return std::nullopt;
  for (std::uint32_t i = 0; i < *count; ++i) {
    const auto type = r.card(1);
    if (!type || !r.skip(1)) return std::nullopt;
    const auto nameLength = r.card(2);
    if (!nameLength) return std::nullopt;
    const auto settingName = r.text(*nameLength);
    if (!settingName || !r.skip(padded(*nameLength) - *nameLength)) return std::nullopt;
    if (!r.card(4)) return std::nullopt;  // last-change serial
    switch (*type) {
      case 0: {  // integer
        const auto value = r.card(4);
        if (!value) return std::nullopt;
        if (*settingName == name) return static_cast<std::int32_t>(*value);
        break;
      }
      case 1: {  // string
        const auto length = r.card(4);
        if (!length || !r.skip(padded(*length))) return std::nullopt;
        break;
      }
      case 2:  // colour: four 16-bit channels
        if (!r.skip(8)) return std::nullopt;
        break;
      default:
        return std::nullopt;
    }
  }
  return std::nullopt;
}

std::chrono::milliseconds doubleClickTime(xcb_connection_t* c, int screenNumber) {
  const std::string selectionName = "_XSETTINGS_S" + std::to_string(screenNumber);
  auto selection = xcbReply<xcb_intern_atom_reply_t>(
      c, xcb_intern_atom_reply,
      xcb_intern_atom(c, 1, static_cast<std::uint16_t>(selectionName.size()),
                      selectionName.data()));
  auto settingsAtom = xcbReply<xcb_intern_atom_reply_t>(
      c, xcb_intern_atom_reply, xcb_intern_atom(c, 1, 19, "_XSETTINGS_SETTINGS"));
  if (!selection || !settingsAtom || selection->atom == XCB_NONE ||
      settingsAtom->atom == XCB_NONE) {
    return kDefaultDoubleClickTime;  // no client ever named them: no manager
  }
  auto owner = xcbReply<xcb_get_selection_owner_reply_t>(
      c, xcb_get_selection_owner_reply, xcb_get_selection_owner(c, selection->atom));
  if (!owner || owner->owner == XCB_NONE) return kDefaultDoubleClickTime;
  // Settings blobs are small; 64 KiB bounds what a misbehaving manager can make us read.
  auto property = xcbReply<xcb_get_property_reply_t>(
      c, xcb_get_property_reply,
      xcb_get_property(c, 0, owner->owner, settingsAtom->atom, settingsAtom->atom, 0, 16384));
  if (!property || property->format != 8) return kDefaultDoubleClickTime;
  const auto* data = static_cast<const std::uint8_t*>(xcb_get_property_value(property.get()));
  const auto length = static_cast<std::size_t>(xcb_get_property_value_length(property.get()));
  const auto value = xsettingsInteger({data, length}, "Net/DoubleClickTime");
  if (!value || *value < 1 || *value > 10000) return kDefaultDoubleClickTime;
  return std::chrono::milliseconds(*value);
}

}  // namespace velmora::x11
