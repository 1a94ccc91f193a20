#pragma once

// What X11 can tell about "secure input" without disturbing anyone: whether some client holds an
// active keyboard grab, whether the screen saver is on, and where the keyboard focus is.
//
// X11 does not say who holds a grab. The probe asks for a keyboard grab on a window of its own
// that is never mapped: the server refuses with AlreadyGrabbed when another client holds the
// keyboard, and with GrabNotViewable otherwise, before anything is grabbed, so no client sees a
// focus change. Deciding whether the grab is a protected application's (a prompter, a locker) or
// an ordinary pop-up menu's is left to the caller, who knows which mapped windows belong to
// protected processes.

#include <xcb/screensaver.h>
#include <xcb/xcb.h>

#include <functional>
#include <optional>

namespace velmora::x11 {

struct SecureInputFacts {
  bool keyboardGrabbed = false;  // by another client
  bool pointerGrabbed = false;   // by another client (pop-up menus grab both)
  bool screenSaverOn = false;    // MIT-SCREEN-SAVER reports the saver active
  xcb_window_t focus = XCB_NONE;
};

// Secure input is on while the screen saver runs, while a protected application has a mapped
// window and some client holds the keyboard (a prompter or locker grabs it), or while the focus
// is in a protected application's window. An ordinary pop-up's grab alone is not secure input.
bool secureInputActive(const SecureInputFacts& facts, bool protectedWindowMapped,
                       bool focusInProtectedWindow);

class X11SecureInputProbe {
 public:
  X11SecureInputProbe(xcb_connection_t* connection, xcb_window_t root);
  X11SecureInputProbe(xcb_connection_t* connection, xcb_screen_t* screen)
      : X11SecureInputProbe(connection, screen->root) {}
  ~X11SecureInputProbe();
  X11SecureInputProbe(const X11SecureInputProbe&) = delete;
  X11SecureInputProbe& operator=(const X11SecureInputProbe&) = delete;

  // Empty when the server does not answer.
  std::optional<SecureInputFacts> probe();

  // probe() in two halves, so that its requests can travel with others: queued (the caller
  // flushes), then collected exactly once. Without `pointer` the pointer grab is not asked
  // (secureInputActive() never looks at it) and reads as not grabbed. Without `focus` the caller
  // hands collect() the focus a request of its own in the same batch read; given none, it is
  // asked then.
  struct Sent {
    xcb_grab_keyboard_cookie_t keyboard{};
    std::optional<xcb_grab_pointer_cookie_t> pointer{};
    std::optional<xcb_get_input_focus_cookie_t> focus{};
    std::optional<xcb_screensaver_query_info_cookie_t> saver{};
  };
  // Without `saver`, collect() asks saverKnown (once the other replies are in) for the saver's
  // state, and the server when it knows none; saverAsked tells whether the server was asked.
  Sent send(bool pointer = true, bool focus = true, bool saver = true);
  std::optional<SecureInputFacts> collect(
      const Sent& sent, std::optional<xcb_window_t> focusRead = std::nullopt,
      const std::function<std::optional<bool>()>& saverKnown = {}, bool* saverAsked = nullptr);
  bool hasScreenSaverExtension() const { return screenSaverExtension_; }

 private:
  xcb_connection_t* c_;
  xcb_window_t root_;
  xcb_window_t probeWindow_ = XCB_NONE;  // never mapped
  bool screenSaverExtension_ = false;
};

}  // namespace velmora::x11
