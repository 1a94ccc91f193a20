// Which posted events may move an application's focus (a Tab into a password entry, a click on
// another field), and how long the input waits for the application to report where it went, so
// that the next event's checks see it. Shared by the X11 and Wayland input.
#pragma once

#include <chrono>

#include "platform/platform.h"

namespace velmora::platform::linux_os {

inline constexpr std::chrono::milliseconds kPressHandledBound{100};

// Presses move the focus, and a modifier's own press never does.
inline bool pressMayMoveFocus(const InputEvent& event) {
  switch (event.type) {
    case InputEventType::keyDown:
      return event.keyName != "shift" && event.keyName != "control" && event.keyName != "alt" &&
             event.keyName != "command";
    case InputEventType::leftMouseDown:
    case InputEventType::rightMouseDown:
    case InputEventType::otherMouseDown:
      return true;
    default:
      return false;
  }
}

}  // namespace velmora::platform::linux_os
