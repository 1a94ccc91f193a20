#pragma once

// The seam's EventPosting over X11: pointer and wheel through XTest, keys and typed text through
// the current layout (XkbKeyboard), and secure input from a side-effect-free grab probe. Click
// state and modifier flags are not sent: the receiving client counts clicks itself, and
// modifiers reach it as the real key presses the core posts for them.

#include <xcb/xcb.h>

#include <functional>
#include <memory>

#include "platform/platform.h"
#include "platform/x11/input/secure_input_probe.h"
#include "platform/x11/input/xkb_keyboard.h"
#include "platform/x11/input/xtest_pointer.h"

namespace velmora::x11 {

// What the rest of the backend knows about protected programs (prompters, lockers).
struct ProtectedPresence {
  bool windowMapped = false;  // one of their windows is mapped
  bool holdsFocus = false;    // the focus window belongs to one of them
  // The keyboard may be with a window the server does not see (one of a Wayland compositor's
  // own): input is refused as while secure input is on, since no check can see where it goes.
  bool keyboardUnseen = false;
};

struct InputSources {
  // Given what the probe saw (the focus window, the grabs); without it, no protected program is
  // ever seen. windowMapped matters only while the keyboard is grabbed, so it may be left false
  // otherwise (it costs a window walk).
  std::function<ProtectedPresence(const SecureInputFacts& facts)> protectedPresence;
};

class X11EventPosting final : public platform::EventPosting {
 public:
  X11EventPosting(xcb_connection_t* connection, xcb_screen_t* screen, InputSources sources,
                  XkbKeyboardOptions keyboardOptions = {});
  ~X11EventPosting() override;

  // Null without XTest or XKB. One source per request: it starts the keyboard's request (layout
  // and locks read again) and, when released, lets go of held keys and restores spare key codes.
  std::unique_ptr<platform::EventSource> createEventSource() override;
  // The same, with typed text sent on `textVia` (a connection with XTest whose owner flushes it
  // with its own next requests, which then follow the text in the server's order).
  std::unique_ptr<platform::EventSource> createEventSourceTypingOn(xcb_connection_t* textVia);
  std::optional<platform::Point> pointerLocation() override;
  bool isSecureEventInputEnabled() override;
  // The same decision from facts a probe elsewhere (on another connection) has just gathered.
  bool secureInputGiven(const SecureInputFacts& facts);

  // For the backend's event reader: keyboard map and state notifications.
  bool noteEvent(const xcb_generic_event_t& event);

 private:
  XTestPointer pointer_;
  std::unique_ptr<XkbKeyboard> keyboard_;
  X11SecureInputProbe probe_;
  InputSources sources_;
};

}  // namespace velmora::x11
