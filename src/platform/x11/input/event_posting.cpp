#include "platform/x11/input/event_posting.h"

#include <cmath>
#include <functional>
#include <limits>
#include <set>

namespace velmora::x11 {
namespace {

using platform::InputEventType;

std::int32_t pixel(double v) {
  if (!std::isfinite(v)) return std::numeric_limits<std::int32_t>::min();
  const double r = std::round(v);
  if (r < -32768.0 || r > 32767.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(r);
}

PointerButton buttonOf(platform::MouseButton button) {
  switch (button) {
    case platform::MouseButton::left:
      return PointerButton::primary;
    case platform::MouseButton::right:
      return PointerButton::secondary;
    case platform::MouseButton::center:
      break;
  }
  return PointerButton::middle;
}

class X11EventSource final : public platform::EventSource {
 public:
  X11EventSource(XTestPointer& pointer, XkbKeyboard& keyboard, xcb_connection_t* textVia)
      : pointer_(pointer), keyboard_(keyboard), textVia_(textVia) {}
  // Whatever the request still holds is let go of, and the server has taken the releases before
  // the request is answered: a client that ends (or a host that moves on) right after the answer
  // must not leave a key down, and the server drops what a client sent just before it left.
  ~X11EventSource() override {
    for (const PointerButton button : heldButtons_) pointer_.button(button, false);
    keyboard_.finish();
    if (pressed_) {
      // Waited for even when the request was cancelled: that is one way the releases come.
      const platform::RequestScope uncancelled{std::function<bool()>{}};
      keyboard_.sync();
    }
  }

  bool post(const platform::InputEvent& event) override {
    if (event.type == InputEventType::typedText) {
      // Text sent on another connection must not overtake what went out on ours before it.
      if (textVia_ && ownSent_) {
        if (!keyboard_.sync()) return false;
        ownSent_ = false;
      }
      return !keyboard_.typeCharacter(event.text, textVia_).has_value();
    }
    ownSent_ = true;
    switch (event.type) {
      case InputEventType::mouseMoved:
      case InputEventType::leftMouseDragged:
      case InputEventType::rightMouseDragged:
      case InputEventType::otherMouseDragged: {
        const std::int32_t x = pixel(event.location.x);
        const std::int32_t y = pixel(event.location.y);
        if (x == std::numeric_limits<std::int32_t>::min() ||
            y == std::numeric_limits<std::int32_t>::min()) {
          return false;
        }
        return pointer_.moveTo(x, y);
      }
      // Presses and releases happen where the pointer is, as the core placed it.
      case InputEventType::leftMouseDown:
      case InputEventType::rightMouseDown:
      case InputEventType::otherMouseDown:
        pressed_ = true;
        heldButtons_.insert(buttonOf(event.button));
        return pointer_.button(buttonOf(event.button), true);
      case InputEventType::leftMouseUp:
      case InputEventType::rightMouseUp:
      case InputEventType::otherMouseUp:
        if (!pointer_.button(buttonOf(event.button), false)) return false;
        heldButtons_.erase(buttonOf(event.button));
        return true;
      case InputEventType::keyDown:
        pressed_ = true;
        return !keyboard_.key(event.keyName, true).has_value();
      case InputEventType::keyUp:
        return !keyboard_.key(event.keyName, false).has_value();
      case InputEventType::typedText:
        break;
      case InputEventType::scrollWheel:
        return pointer_.scroll(event.scrollX, event.scrollY, remainder_);
    }
    return false;
  }

  void prepareText(std::u16string_view units) override { keyboard_.prepareText(units); }

 private:
  XTestPointer& pointer_;
  XkbKeyboard& keyboard_;
  xcb_connection_t* textVia_;
  bool ownSent_ = true;       // events (or a keymap change at begin()) not known to be in
  WheelRemainder remainder_;  // carried between the scrolls of one request only
  bool pressed_ = false;      // a key or button went down: its release is synced at the end
  std::set<PointerButton> heldButtons_;  // pressed (or tried) and not yet released
};

}  // namespace

X11EventPosting::X11EventPosting(xcb_connection_t* connection, xcb_screen_t* screen,
                                 InputSources sources, XkbKeyboardOptions keyboardOptions)
    : pointer_(connection, screen->root),
      keyboard_(XkbKeyboard::create(connection, screen->root, keyboardOptions)),
      probe_(connection, screen),
      sources_(std::move(sources)) {}

X11EventPosting::~X11EventPosting() = default;

std::unique_ptr<platform::EventSource> X11EventPosting::createEventSource() {
  return createEventSourceTypingOn(nullptr);
}

std::unique_ptr<platform::EventSource> X11EventPosting::createEventSourceTypingOn(
    xcb_connection_t* textVia) {
  if (!pointer_.available() || !keyboard_ || !keyboard_->begin()) return nullptr;
  return std::make_unique<X11EventSource>(pointer_, *keyboard_, textVia);
}

std::optional<platform::Point> X11EventPosting::pointerLocation() {
  const auto location = pointer_.location();
  if (!location) return std::nullopt;
  return platform::Point{static_cast<double>(location->x), static_cast<double>(location->y)};
}

bool X11EventPosting::isSecureEventInputEnabled() {
  const auto facts = probe_.probe();
  if (!facts) return false;  // no answer: the posting itself will fail
  return secureInputGiven(*facts);
}

bool X11EventPosting::secureInputGiven(const SecureInputFacts& facts) {
  const ProtectedPresence presence =
      sources_.protectedPresence ? sources_.protectedPresence(facts) : ProtectedPresence{};
  return presence.keyboardUnseen ||
         secureInputActive(facts, presence.windowMapped, presence.holdsFocus);
}

bool X11EventPosting::noteEvent(const xcb_generic_event_t& event) {
  return keyboard_ && keyboard_->noteEvent(event);
}

}  // namespace velmora::x11
