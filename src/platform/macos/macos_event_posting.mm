// Quartz events: a private event source, events made from the seam's complete description and
// posted at the level of the hardware (kCGHIDEventTap); the pointer's location; secure input.
#include <ApplicationServices/ApplicationServices.h>
#include <Carbon/Carbon.h>

#include "platform/macos/cf_ref.h"
#include "platform/macos/macos_services.h"

namespace velmora::platform::macos {

namespace {

bool isPressOrRelease(InputEventType type) {
  switch (type) {
    case InputEventType::leftMouseDown:
    case InputEventType::leftMouseUp:
    case InputEventType::rightMouseDown:
    case InputEventType::rightMouseUp:
    case InputEventType::otherMouseDown:
    case InputEventType::otherMouseUp:
      return true;
    default:
      return false;
  }
}

// CGEventSetFlags, then CGEventPost to kCGHIDEventTap (which reports nothing back).
void post(const CfRef<CGEventRef>& event, std::uint64_t flags) {
  CGEventSetFlags(event.get(), flags);
  CGEventPost(kCGHIDEventTap, event.get());
}

class MacEventSource final : public EventSource {
 public:
  explicit MacEventSource(CfRef<CGEventSourceRef> source) : source_(std::move(source)) {}

  // CGEventCreateMouseEvent(source, type, location, button) with kCGMouseEventClickState on
  // presses and releases, CGEventCreateScrollWheelEvent2(source, kCGScrollEventUnitPixel, 2,
  // scrollY, scrollX, 0) or CGEventCreateKeyboardEvent(source, virtualKey, keyDown);
  // CGEventSetFlags, CGEventPost(kCGHIDEventTap). Typed text: a key-down and a key-up of
  // virtual key 0, each with CGEventKeyboardSetUnicodeString.
  bool post(const InputEvent& event) override {
    switch (event.type) {
      case InputEventType::scrollWheel: {
        const auto scroll = CfRef<CGEventRef>::adopt(CGEventCreateScrollWheelEvent2(
            source_.get(), kCGScrollEventUnitPixel, 2, event.scrollY, event.scrollX, 0));
        if (!scroll) return false;
        macos::post(scroll, event.flags);
        return true;
      }
      case InputEventType::keyDown:
      case InputEventType::keyUp: {
        const auto key = CfRef<CGEventRef>::adopt(CGEventCreateKeyboardEvent(
            source_.get(), event.virtualKey, event.type == InputEventType::keyDown));
        if (!key) return false;
        macos::post(key, event.flags);
        return true;
      }
      case InputEventType::typedText:
        return typeText(event);
      default:
        return pointer(event);
    }
  }

 private:
  bool pointer(const InputEvent& event) {
    const auto mouse = CfRef<CGEventRef>::adopt(CGEventCreateMouseEvent(
        source_.get(), static_cast<CGEventType>(event.type),
        CGPoint{event.location.x, event.location.y}, static_cast<CGMouseButton>(event.button)));
    if (!mouse) return false;
    if (isPressOrRelease(event.type)) {
      CGEventSetIntegerValueField(mouse.get(), kCGMouseEventClickState, event.clickState);
    }
    macos::post(mouse, event.flags);
    return true;
  }

  // Both events are made before either is posted, so a failure posts nothing.
  bool typeText(const InputEvent& event) {
    const auto down = CfRef<CGEventRef>::adopt(CGEventCreateKeyboardEvent(source_.get(), 0, true));
    const auto up = CfRef<CGEventRef>::adopt(CGEventCreateKeyboardEvent(source_.get(), 0, false));
    if (!down || !up) return false;
    const auto* units = reinterpret_cast<const UniChar*>(event.text.data());
    CGEventKeyboardSetUnicodeString(down.get(), event.text.size(), units);
    CGEventKeyboardSetUnicodeString(up.get(), event.text.size(), units);
    macos::post(down, event.flags);
    macos::post(up, event.flags);
    return true;
  }

  CfRef<CGEventSourceRef> source_;
};

}  // namespace

// CGEventSourceCreate(kCGEventSourceStatePrivate)
std::unique_ptr<EventSource> MacEventPosting::createEventSource() {
  auto source = CfRef<CGEventSourceRef>::adopt(CGEventSourceCreate(kCGEventSourceStatePrivate));
  if (!source) return nullptr;
  return std::make_unique<MacEventSource>(std::move(source));
}

// CGEventGetLocation of CGEventCreate(NULL)
std::optional<Point> MacEventPosting::pointerLocation() {
  const auto now = CfRef<CGEventRef>::adopt(CGEventCreate(nullptr));
  if (!now) return std::nullopt;
  const CGPoint location = CGEventGetLocation(now.get());
  return Point{location.x, location.y};
}

// IsSecureEventInputEnabled
bool MacEventPosting::isSecureEventInputEnabled() { return IsSecureEventInputEnabled() != 0; }

}  // namespace velmora::platform::macos
