#include "x11io/probe_window.h"

#include <poll.h>
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-x11.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace velmora::x11io_test {
namespace {

template <class T>
using Owned = std::unique_ptr<T, decltype(&std::free)>;
template <class T>
Owned<T> own(T* p) {
  return Owned<T>(p, &std::free);
}

}  // namespace

std::uint32_t probePattern(std::int32_t x, std::int32_t y) {
  const auto r = static_cast<std::uint32_t>((x * 7) & 0xff);
  const auto g = static_cast<std::uint32_t>((y * 5) & 0xff);
  const auto b = static_cast<std::uint32_t>(((x / 16 + y / 16) % 2) * 0xc0 + 0x20);
  return (r << 16) | (g << 8) | b;
}

ProbeWindow::ProbeWindow(const std::string& display, const ProbeOptions& o) {
  c_ = xcb_connect(display.c_str(), nullptr);
  if (xcb_connection_has_error(c_) != 0) return;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;

  if (xkb_x11_setup_xkb_extension(c_, 1, 0, XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr,
                                  &xkbBase_, nullptr) == 0) {
    return;
  }
  device_ = xkb_x11_get_core_keyboard_device_id(c_);
  context_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  const std::uint16_t xkbEvents =
      XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
  const std::uint16_t parts = 0xff;
  xcb_xkb_select_events(c_, static_cast<xcb_xkb_device_spec_t>(device_), xkbEvents, 0, xkbEvents,
                        parts, parts, nullptr);
  reloadKeymap();

  window_ = xcb_generate_id(c_);
  std::uint32_t mask = XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK;
  const std::uint32_t eventMask = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE |
                                  XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                                  XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_FOCUS_CHANGE |
                                  XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_EXPOSURE;
  const std::uint32_t values[] = {o.colour, o.overrideRedirect ? 1U : 0U, eventMask};
  xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, static_cast<std::int16_t>(o.x),
                    static_cast<std::int16_t>(o.y), static_cast<std::uint16_t>(o.width),
                    static_cast<std::uint16_t>(o.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, mask, values);
  if (o.patterned) {
    pattern_ = xcb_generate_id(c_);
    xcb_create_pixmap(c_, screen->root_depth, pattern_, window_,
                      static_cast<std::uint16_t>(o.width), static_cast<std::uint16_t>(o.height));
    const xcb_gcontext_t gc = xcb_generate_id(c_);
    xcb_create_gc(c_, gc, pattern_, 0, nullptr);
    // One row per request keeps every request under the server's size limit.
    std::vector<std::uint8_t> row(static_cast<std::size_t>(o.width) * 4);
    for (std::int32_t y = 0; y < o.height; ++y) {
      for (std::int32_t x = 0; x < o.width; ++x) {
        const std::uint32_t p = probePattern(x, y);
        row[static_cast<std::size_t>(x) * 4 + 0] = static_cast<std::uint8_t>(p & 0xff);
        row[static_cast<std::size_t>(x) * 4 + 1] = static_cast<std::uint8_t>((p >> 8) & 0xff);
        row[static_cast<std::size_t>(x) * 4 + 2] = static_cast<std::uint8_t>((p >> 16) & 0xff);
        row[static_cast<std::size_t>(x) * 4 + 3] = 0;
      }
      xcb_put_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, pattern_, gc,
                    static_cast<std::uint16_t>(o.width), 1, 0, static_cast<std::int16_t>(y), 0,
                    screen->root_depth, static_cast<std::uint32_t>(row.size()), row.data());
    }
    xcb_free_gc(c_, gc);
    const std::uint32_t background[] = {pattern_};
    xcb_change_window_attributes(c_, window_, XCB_CW_BACK_PIXMAP, background);
  }
  // A fixed position the window manager honours (USPosition | USSize).
  std::uint32_t hints[18] = {};
  hints[0] = 1U | 2U;
  hints[1] = static_cast<std::uint32_t>(o.x);
  hints[2] = static_cast<std::uint32_t>(o.y);
  hints[3] = static_cast<std::uint32_t>(o.width);
  hints[4] = static_cast<std::uint32_t>(o.height);
  xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NORMAL_HINTS,
                      XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
  xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 5,
                      "probe");
  xcb_map_window(c_, window_);
  xcb_flush(c_);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!mapped_ && std::chrono::steady_clock::now() < deadline) {
    pump(std::chrono::milliseconds(50));
  }
  drain(std::chrono::milliseconds(100));  // let the window manager finish framing it
  events_.clear();
  ok_ = mapped_;
  auto tree = own(xcb_query_tree_reply(c_, xcb_query_tree(c_, window_), nullptr));
  if (tree && tree->parent != screen->root) frame_ = tree->parent;
}

// The server hands a closed connection's window ids to the next client. Until the window
// manager has let go of this window (its frame gone), a new window with the same id could be
// taken for this one and moved or reparented, so the destructor waits for that.
void ProbeWindow::waitUntilUnmanaged() {
  if (frame_ == XCB_NONE) return;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < deadline) {
    auto tree = own(xcb_query_tree_reply(c_, xcb_query_tree(c_, screen->root), nullptr));
    if (!tree) return;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int n = xcb_query_tree_children_length(tree.get());
    if (std::find(children, children + n, frame_) == children + n) return;
    drain(std::chrono::milliseconds(5));
  }
}

ProbeWindow::~ProbeWindow() {
  if (c_ != nullptr) {
    if (window_ != XCB_NONE) {
      xcb_destroy_window(c_, window_);
      xcb_flush(c_);
      waitUntilUnmanaged();  // still reads events, the keymap ones included
    }
    if (pattern_ != XCB_NONE) xcb_free_pixmap(c_, pattern_);
    xcb_disconnect(c_);
  }
  if (keymap_ != nullptr) xkb_keymap_unref(keymap_);
  if (context_ != nullptr) xkb_context_unref(context_);
}

void ProbeWindow::reloadKeymap() {
  xkb_keymap* fresh =
      xkb_x11_keymap_new_from_device(context_, c_, device_, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (fresh == nullptr) return;
  if (keymap_ != nullptr) xkb_keymap_unref(keymap_);
  keymap_ = fresh;
}

std::pair<std::int32_t, std::int32_t> ProbeWindow::rootPosition() {
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
  auto reply = own(xcb_translate_coordinates_reply(
      c_, xcb_translate_coordinates(c_, window_, screen->root, 0, 0), nullptr));
  if (!reply) return {-1, -1};
  return {reply->dst_x, reply->dst_y};
}

void ProbeWindow::takeFocus() {
  xcb_set_input_focus(c_, XCB_INPUT_FOCUS_POINTER_ROOT, window_, XCB_CURRENT_TIME);
  xcb_flush(c_);
  drain(std::chrono::milliseconds(30));
  events_.clear();
}

bool ProbeWindow::grabKeyboard() {
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (tryGrabKeyboard()) return true;
    drain(std::chrono::milliseconds(10));
  }
  return false;
}

bool ProbeWindow::tryGrabKeyboard() {
  auto reply = own(xcb_grab_keyboard_reply(
      c_,
      xcb_grab_keyboard(c_, 1, window_, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
      nullptr));
  return reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
}

bool ProbeWindow::grabPointer() {
  // The window manager may hold the pointer for a moment after a map; a pop-up retries too.
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (tryGrabPointer()) return true;
    drain(std::chrono::milliseconds(10));
  }
  return false;
}

bool ProbeWindow::tryGrabPointer() {
  auto reply = own(xcb_grab_pointer_reply(
      c_,
      xcb_grab_pointer(c_, 1, window_, XCB_EVENT_MASK_BUTTON_PRESS, XCB_GRAB_MODE_ASYNC,
                       XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, XCB_CURRENT_TIME),
      nullptr));
  return reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
}

void ProbeWindow::ungrab() {
  xcb_ungrab_keyboard(c_, XCB_CURRENT_TIME);
  xcb_ungrab_pointer(c_, XCB_CURRENT_TIME);
  xcb_flush(c_);
}

void ProbeWindow::handle(const xcb_generic_event_t* ev) {
  const std::uint8_t type = ev->response_type & 0x7f;
  if (type == xkbBase_) {
    const std::uint8_t xkbType = reinterpret_cast<const std::uint8_t*>(ev)[1];
    if (xkbType == XCB_XKB_NEW_KEYBOARD_NOTIFY || xkbType == XCB_XKB_MAP_NOTIFY) reloadKeymap();
    return;
  }
  switch (type) {
    case XCB_MAP_NOTIFY:
      mapped_ = true;
      return;
    case XCB_MAPPING_NOTIFY:
      reloadKeymap();
      return;
    case XCB_KEY_PRESS:
    case XCB_KEY_RELEASE: {
      const auto* k = reinterpret_cast<const xcb_key_press_event_t*>(ev);
      ReceivedEvent r{type == XCB_KEY_PRESS ? ReceivedEvent::keyPress : ReceivedEvent::keyRelease};
      r.detail = k->detail;
      r.time = k->time;
      r.state = k->state;
      r.x = k->event_x;
      r.y = k->event_y;
      if (keymap_ != nullptr) {
        // Decoded from the event's own modifier and group bits, as XLookupString does.
        xkb_state* s = xkb_state_new(keymap_);
        xkb_state_update_mask(s, k->state & 0xffU, 0, 0, 0, 0, (k->state >> 13) & 3U);
        r.keysym = xkb_state_key_get_one_sym(s, k->detail);
        if (type == XCB_KEY_PRESS) {
          char buffer[64] = {};
          xkb_state_key_get_utf8(s, k->detail, buffer, sizeof buffer);
          r.text = buffer;
        }
        xkb_state_unref(s);
      }
      events_.push_back(r);
      return;
    }
    case XCB_BUTTON_PRESS:
    case XCB_BUTTON_RELEASE: {
      const auto* b = reinterpret_cast<const xcb_button_press_event_t*>(ev);
      ReceivedEvent r{type == XCB_BUTTON_PRESS ? ReceivedEvent::buttonPress
                                               : ReceivedEvent::buttonRelease};
      r.detail = b->detail;
      r.x = b->event_x;
      r.y = b->event_y;
      r.time = b->time;
      r.state = b->state;
      events_.push_back(r);
      return;
    }
    case XCB_MOTION_NOTIFY: {
      const auto* m = reinterpret_cast<const xcb_motion_notify_event_t*>(ev);
      ReceivedEvent r{ReceivedEvent::motion};
      r.x = m->event_x;
      r.y = m->event_y;
      r.time = m->time;
      events_.push_back(r);
      return;
    }
    case XCB_FOCUS_IN:
    case XCB_FOCUS_OUT: {
      const auto* f = reinterpret_cast<const xcb_focus_in_event_t*>(ev);
      ReceivedEvent r{type == XCB_FOCUS_IN ? ReceivedEvent::focusIn : ReceivedEvent::focusOut};
      r.detail = f->mode;
      events_.push_back(r);
      return;
    }
    default:
      return;
  }
}

bool ProbeWindow::pump(std::chrono::milliseconds wait) {
  bool any = false;
  for (;;) {
    auto ev = own(xcb_poll_for_event(c_));
    if (!ev) break;
    handle(ev.get());
    any = true;
  }
  if (any) return true;
  pollfd pfd{xcb_get_file_descriptor(c_), POLLIN, 0};
  poll(&pfd, 1, static_cast<int>(wait.count()));
  for (;;) {
    auto ev = own(xcb_poll_for_event(c_));
    if (!ev) break;
    handle(ev.get());
    any = true;
  }
  return any;
}

bool ProbeWindow::waitUntil(const std::function<bool(const std::vector<ReceivedEvent>&)>& done,
                            std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done(events_)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    pump(std::chrono::milliseconds(10));
  }
  return true;
}

void ProbeWindow::drain(std::chrono::milliseconds quiet) {
  const auto deadline = std::chrono::steady_clock::now() + quiet;
  while (std::chrono::steady_clock::now() < deadline) pump(std::chrono::milliseconds(5));
}

std::string ProbeWindow::typedText() const {
  std::string text;
  for (const auto& e : events_) {
    if (e.kind == ReceivedEvent::keyPress) text += e.text;
  }
  return text;
}

}  // namespace velmora::x11io_test
