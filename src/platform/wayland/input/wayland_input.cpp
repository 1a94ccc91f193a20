#include "platform/wayland/input/wayland_input.h"

#include <chrono>
#include <set>

#include "platform/linux/focus_moving_press.h"
#include "platform/linux/utf16_code_points.h"
#include "platform/wayland/connection/compositor_connection.h"

namespace velmora::platform::wayland {

namespace {

PointerButtonCode codeOf(MouseButton button) {
  switch (button) {
    case MouseButton::left:
      return PointerButtonCode::left;
    case MouseButton::right:
      return PointerButtonCode::right;
    case MouseButton::center:
      break;
  }
  return PointerButtonCode::middle;
}

using linux_os::codePointsOf;

class WaylandEventSource final : public EventSource {
 public:
  WaylandEventSource(VirtualKeyboard* keyboard, VirtualPointer* pointer,
                     linux_os::AccessibilityBus* bus)
      : keyboard_(keyboard), pointer_(pointer), bus_(bus) {
    if (bus_) bus_->requestBegins();
  }
  // What the request still holds is let go of: a host that moves on after the answer must not
  // leave a key or a button down.
  ~WaylandEventSource() override {
    if (pointer_) {
      for (const PointerButtonCode button : heldButtons_) pointer_->button(button, false);
    }
    if (keyboard_ && pressedKey_) keyboard_->releaseHeldKeys();
    if (bus_) bus_->requestEnds();
  }

  bool post(const InputEvent& event) override {
    if (!deliver(event)) return false;
    // The next event's checks must see where a press put the focus. Skipped for applications not
    // on the accessibility bus, which report nothing.
    if (bus_ && linux_os::pressMayMoveFocus(event) && bus_->tracking()) {
      bus_->awaitPressHandled(std::chrono::steady_clock::now() + linux_os::kPressHandledBound);
    }
    return true;
  }

  void prepareText(std::u16string_view units) override {
    if (!keyboard_) return;
    // Validation has refused lone surrogates already; a text with one gets no look-ahead.
    if (const auto points = codePointsOf(units)) keyboard_->prepareText(*points);
  }

 private:
  bool deliver(const InputEvent& event) {
    switch (event.type) {
      case InputEventType::typedText: {
        if (!keyboard_) return false;
        const auto points = codePointsOf(event.text);
        return points && !keyboard_->typeCharacter(*points).has_value();
      }
      case InputEventType::keyDown:
        pressedKey_ = true;
        return keyboard_ && !keyboard_->key(event.keyName, true).has_value();
      case InputEventType::keyUp:
        return keyboard_ && !keyboard_->key(event.keyName, false).has_value();
      case InputEventType::mouseMoved:
      case InputEventType::leftMouseDragged:
      case InputEventType::rightMouseDragged:
      case InputEventType::otherMouseDragged:
        return pointer_ && pointer_->moveTo(event.location.x, event.location.y);
      // Presses and releases happen where the pointer is, as the core placed it.
      case InputEventType::leftMouseDown:
      case InputEventType::rightMouseDown:
      case InputEventType::otherMouseDown:
        if (!pointer_) return false;
        heldButtons_.insert(codeOf(event.button));
        return pointer_->button(codeOf(event.button), true);
      case InputEventType::leftMouseUp:
      case InputEventType::rightMouseUp:
      case InputEventType::otherMouseUp:
        if (!pointer_ || !pointer_->button(codeOf(event.button), false)) return false;
        heldButtons_.erase(codeOf(event.button));
        return true;
      case InputEventType::scrollWheel:
        return pointer_ && pointer_->scroll(event.scrollX, event.scrollY, remainder_);
    }
    return false;
  }

  VirtualKeyboard* keyboard_;
  VirtualPointer* pointer_;
  linux_os::AccessibilityBus* bus_;
  ScrollRemainder remainder_;  // carried between the scrolls of one request only
  bool pressedKey_ = false;
  std::set<PointerButtonCode> heldButtons_;  // pressed (or tried) and not yet released
};

}  // namespace

WaylandInput::WaylandInput(CompositorConnection& connection, WaylandInputOptions options)
    : connection_(connection),
      accessibilityBus_(options.accessibilityBus),
      lockProbe_(std::move(options.procRoot)),
      pointer_(VirtualPointer::create(connection)),
      keyboard_(VirtualKeyboard::create(connection, options.keyboard)) {}

WaylandInput::~WaylandInput() = default;

std::unique_ptr<EventSource> WaylandInput::createEventSource() {
  if (!connection_.alive() || (!keyboard_ && !pointer_)) return nullptr;
  return std::make_unique<WaylandEventSource>(keyboard_.get(), pointer_.get(), accessibilityBus_);
}

std::optional<Point> WaylandInput::pointerLocation() {
  if (!pointer_) return std::nullopt;
  const auto last = pointer_->lastLocation();
  if (!last) return std::nullopt;
  return Point{last->first, last->second};
}

bool WaylandInput::isSecureEventInputEnabled() {
  if (!connection_.alive()) return false;  // nothing will be posted
  return lockProbe_.locked();
}

}  // namespace velmora::platform::wayland
