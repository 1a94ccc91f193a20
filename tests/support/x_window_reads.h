// The few reads of window state the test sessions make on a connection of their own.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace velmora::testing {

template <class T>
struct Freed {
  T* value;
  ~Freed() { std::free(value); }
};

inline xcb_atom_t internAtom(xcb_connection_t* c, const char* name) {
  Freed<xcb_intern_atom_reply_t> reply{xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr)};
  return reply.value ? reply.value->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// The first 32-bit value of the property; empty when it is missing or of another format.
inline std::optional<std::uint32_t> windowProperty(xcb_connection_t* c, xcb_window_t window,
                                                   const char* name) {
  Freed<xcb_get_property_reply_t> reply{xcb_get_property_reply(
      c, xcb_get_property(c, 0, window, internAtom(c, name), XCB_ATOM_ANY, 0, 1), nullptr)};
  if (!reply.value || reply.value->format != 32 || xcb_get_property_value_length(reply.value) < 4) {
    return std::nullopt;
  }
  return *static_cast<const std::uint32_t*>(xcb_get_property_value(reply.value));
}

inline bool hasProperty(xcb_connection_t* c, xcb_window_t window, const char* name) {
  Freed<xcb_get_property_reply_t> reply{xcb_get_property_reply(
      c, xcb_get_property(c, 0, window, internAtom(c, name), XCB_ATOM_ANY, 0, 1), nullptr)};
  return reply.value && reply.value->type != XCB_ATOM_NONE;
}

// True while the window's parent is not the root (a window manager has framed it).
inline bool isReparented(xcb_connection_t* c, xcb_window_t window) {
  Freed<xcb_query_tree_reply_t> tree{xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr)};
  return tree.value && tree.value->parent != tree.value->root;
}

// True once the window and every window holding it are mapped (a manager maps its frame after
// the client inside it).
inline bool isViewable(xcb_connection_t* c, xcb_window_t window) {
  Freed<xcb_get_window_attributes_reply_t> attributes{
      xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr)};
  return attributes.value && attributes.value->map_state == XCB_MAP_STATE_VIEWABLE;
}

}  // namespace velmora::testing
