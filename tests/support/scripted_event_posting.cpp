// The scripted desktop's synthetic input: a private source that records every posted event.
#include <ostream>
#include <utility>

#include "support/scripted_desktop.h"

namespace velmora::testing {
namespace {

using platform::InputEventType;

const char* typeName(InputEventType type) {
  switch (type) {
    case InputEventType::leftMouseDown:
      return "leftMouseDown";
    case InputEventType::leftMouseUp:
      return "leftMouseUp";
    case InputEventType::rightMouseDown:
      return "rightMouseDown";
    case InputEventType::rightMouseUp:
      return "rightMouseUp";
    case InputEventType::mouseMoved:
      return "mouseMoved";
    case InputEventType::leftMouseDragged:
      return "leftMouseDragged";
    case InputEventType::rightMouseDragged:
      return "rightMouseDragged";
    case InputEventType::keyDown:
      return "keyDown";
    case InputEventType::keyUp:
      return "keyUp";
    case InputEventType::scrollWheel:
      return "scrollWheel";
    case InputEventType::otherMouseDown:
      return "otherMouseDown";
    case InputEventType::otherMouseUp:
      return "otherMouseUp";
    case InputEventType::otherMouseDragged:
      return "otherMouseDragged";
    case InputEventType::typedText:
      return "typedText";
  }
  return "?";
}

bool isPointerType(InputEventType type) {
  switch (type) {
    case InputEventType::keyDown:
    case InputEventType::keyUp:
    case InputEventType::scrollWheel:
    case InputEventType::typedText:
      return false;
    default:
      return true;
  }
}

bool movesPointer(InputEventType type) {
  return type == InputEventType::mouseMoved || type == InputEventType::leftMouseDragged ||
         type == InputEventType::rightMouseDragged || type == InputEventType::otherMouseDragged;
}

}  // namespace

namespace posted {

PostedEvent mouse(platform::InputEventType type, platform::Point location,
                  platform::MouseButton button, std::int64_t clickState, std::uint64_t flags) {
  PostedEvent event;
  event.type = type;
  event.location = location;
  event.button = button;
  event.clickState = clickState;
  event.flags = flags;
  return event;
}

PostedEvent key(std::string name, std::uint16_t virtualKey, bool down, std::uint64_t flags) {
  PostedEvent event;
  event.type = down ? InputEventType::keyDown : InputEventType::keyUp;
  event.keyName = std::move(name);
  event.virtualKey = virtualKey;
  event.flags = flags;
  return event;
}

PostedEvent text(std::u16string units) {
  PostedEvent event;
  event.type = InputEventType::typedText;
  event.text = std::move(units);
  return event;
}

PostedEvent scroll(std::int32_t y, std::int32_t x, std::uint64_t flags) {
  PostedEvent event;
  event.type = InputEventType::scrollWheel;
  event.scrollY = y;
  event.scrollX = x;
  event.flags = flags;
  return event;
}

}  // namespace posted

class ScriptedDesktop::ScriptedEventSource : public platform::EventSource {
 public:
  explicit ScriptedEventSource(ScriptedDesktop& desktop) : d_(desktop) {}

  // Logged as "eventSource.post(<type>)", so a failure can be scripted for one type.
  bool post(const platform::InputEvent& event) override {
    std::lock_guard guard(d_.mutex_);
    if (d_.enter("eventSource.post(" + std::string(typeName(event.type)) + ")")) {
      return false;
    }
    if (d_.unpostableEvents.contains(event.type)) return false;
    d_.postedEvents.push_back(event);
    if (movesPointer(event.type) && d_.mouseEventsMovePointer) d_.pointer = event.location;
    return true;
  }

  void prepareText(std::u16string_view units) override {
    std::lock_guard guard(d_.mutex_);
    if (d_.enter("eventSource.prepareText")) return;
    d_.preparedTexts.emplace_back(units);
  }

 private:
  ScriptedDesktop& d_;
};

class ScriptedDesktop::ScriptedEventPosting : public platform::EventPosting {
 public:
  explicit ScriptedEventPosting(ScriptedDesktop& desktop) : d_(desktop) {}

  std::unique_ptr<platform::EventSource> createEventSource() override {
    std::lock_guard guard(d_.mutex_);
    if (d_.enter("eventPosting.createEventSource")) return nullptr;
    if (d_.eventSourceUnavailable) return nullptr;
    return std::make_unique<ScriptedEventSource>(d_);
  }

  std::optional<platform::Point> pointerLocation() override {
    std::lock_guard guard(d_.mutex_);
    if (d_.enter("eventPosting.pointerLocation")) return std::nullopt;
    return d_.pointer;
  }

  bool isSecureEventInputEnabled() override {
    std::lock_guard guard(d_.mutex_);
    if (d_.enter("eventPosting.isSecureEventInputEnabled")) return false;
    return d_.secureEventInput;
  }

 private:
  ScriptedDesktop& d_;
};

std::unique_ptr<platform::EventPosting> ScriptedDesktop::makeEventPosting() {
  return std::make_unique<ScriptedEventPosting>(*this);
}

}  // namespace velmora::testing

namespace velmora::platform {

std::ostream& operator<<(std::ostream& out, const InputEvent& event) {
  out << testing::typeName(event.type) << "{";
  if (testing::isPointerType(event.type)) {
    out << "at=(" << event.location.x << "," << event.location.y
        << ") button=" << static_cast<std::uint32_t>(event.button)
        << " clickState=" << event.clickState;
  } else if (event.type == InputEventType::scrollWheel) {
    out << "y=" << event.scrollY << " x=" << event.scrollX;
  } else if (event.type == InputEventType::typedText) {
    out << "units=[";
    for (std::size_t i = 0; i < event.text.size(); ++i) {
      out << (i ? " " : "") << "U+" << std::hex << static_cast<unsigned>(event.text[i]) << std::dec;
    }
    out << "]";
  } else {
    out << "\"" << event.keyName << "\" code=" << event.virtualKey;
  }
  return out << " flags=0x" << std::hex << event.flags << std::dec << "}";
}

}  // namespace velmora::platform
