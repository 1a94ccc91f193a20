// The seam's EventPosting on a wlroots compositor: one virtual keyboard and one virtual pointer,
// both kept for the backend's life, and secure input from the session-lock probe. Click state
// and modifier flags are not sent: the receiving client counts clicks itself, and modifiers
// reach it from the key presses the core posts for them (sent as the keyboard's modifiers).
//
// With the desktop's accessibility bus given, an input request is one of the bus's requests
// (AccessibilityBus::requestBegins), and after each press that may move the focus the
// application's focus report is waited for, bounded, as on X11: a Tab into a password entry
// must be seen before the next character, and the application handles the key in its own time.
#pragma once

#include <memory>

#include "platform/linux/accessibility_bus.h"
#include "platform/platform.h"
#include "platform/wayland/input/session_lock_probe.h"
#include "platform/wayland/input/virtual_keyboard.h"
#include "platform/wayland/input/virtual_pointer.h"

namespace velmora::platform::wayland {

class CompositorConnection;

struct WaylandInputOptions {
  VirtualKeyboardOptions keyboard{};
  std::string procRoot = "/proc";
  linux_os::AccessibilityBus* accessibilityBus = nullptr;  // none: presses are not followed
};

class WaylandInput final : public EventPosting {
 public:
  // Makes the keyboard and the pointer at once, on the connection's seat; either may be missing
  // (the compositor offers no manager), and then the events needing it fail.
  explicit WaylandInput(CompositorConnection& connection, WaylandInputOptions options = {});
  ~WaylandInput() override;

  // Null when the connection broke or the compositor gave us neither device.
  std::unique_ptr<EventSource> createEventSource() override;
  // Where we last put the pointer (the compositor tells no other client where it is); empty
  // before our first move.
  std::optional<Point> pointerLocation() override;
  // True while a screen locker runs (SessionLockProbe), or when that cannot be told; false once
  // the connection broke, since then nothing is posted anyway.
  bool isSecureEventInputEnabled() override;

  VirtualKeyboard* keyboard() { return keyboard_.get(); }

 private:
  CompositorConnection& connection_;
  linux_os::AccessibilityBus* accessibilityBus_;
  SessionLockProbe lockProbe_;
  // The pointer first: clients then ask for their pointers before our keymap reaches them, which
  // Xwayland compiles in a process of its own, keeping it from the requests a helper ended at
  // once must not outlast (virtual_pointer.h).
  std::unique_ptr<VirtualPointer> pointer_;
  std::unique_ptr<VirtualKeyboard> keyboard_;
};

}  // namespace velmora::platform::wayland
