// Reading EWMH and ICCCM properties of one window, in the shapes the backend uses.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/x11/connection/atoms.h"
#include "platform/x11/connection/xcb_reply.h"

namespace velmora::platform::x11 {

using PropertyReply = Reply<xcb_get_property_reply_t>;

// Asks for a whole property (up to 64 KiB), any type; the reply is collected later, so many
// requests can be in flight at once.
xcb_get_property_cookie_t requestProperty(xcb_connection_t* connection, xcb_window_t window,
                                          xcb_atom_t property);
PropertyReply collectProperty(xcb_connection_t* connection, xcb_get_property_cookie_t cookie);

// 32-bit items of a property of the given type (CARDINAL, ATOM, WINDOW...); empty when the
// property is missing or of another type or format.
std::vector<std::uint32_t> propertyItems(const xcb_get_property_reply_t* reply, xcb_atom_t type);

// Text of a name property, as valid UTF-8: UTF8_STRING repaired, STRING read as ISO 8859-1,
// COMPOUND_TEXT read as ISO 8859-1 outside its escape sequences. Empty when missing or of
// another type.
std::optional<std::string> propertyText(const xcb_get_property_reply_t* reply, const Atoms& atoms);

// ICCCM WM_STATE values.
inline constexpr std::uint32_t wmStateWithdrawn = 0;
inline constexpr std::uint32_t wmStateNormal = 1;
inline constexpr std::uint32_t wmStateIconic = 3;

// The WM_STATE state, when the property is there (the mark of a managed client window).
std::optional<std::uint32_t> wmState(const xcb_get_property_reply_t* reply, const Atoms& atoms);

}  // namespace velmora::platform::x11
