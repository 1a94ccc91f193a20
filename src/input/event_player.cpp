#include "input/event_player.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "core/helper_error.h"

namespace velmora {
namespace {

using platform::InputEvent;
using platform::InputEventType;
using platform::MouseButton;
using platform::Point;

constexpr double settleSeconds = 0.1;
constexpr double settleTolerance = 1.0;
constexpr auto settlePoll = std::chrono::microseconds(2000);
constexpr double doubleClickDistance = 2.0;
constexpr std::int64_t largestClickCount = 2;

std::uint64_t modifierMask(const std::string& key) {
  if (key == "command") return platform::event_flags::command;
  if (key == "control") return platform::event_flags::control;
  if (key == "shift") return platform::event_flags::shift;
  if (key == "alt") return platform::event_flags::alternate;
  return 0;
}

InputEventType pressType(MouseButton button) {
  switch (button) {
    case MouseButton::left:
      return InputEventType::leftMouseDown;
    case MouseButton::right:
      return InputEventType::rightMouseDown;
    case MouseButton::center:
      return InputEventType::otherMouseDown;
  }
  return InputEventType::otherMouseDown;
}

InputEventType releaseType(MouseButton button) {
  switch (button) {
    case MouseButton::left:
      return InputEventType::leftMouseUp;
    case MouseButton::right:
      return InputEventType::rightMouseUp;
    case MouseButton::center:
      return InputEventType::otherMouseUp;
  }
  return InputEventType::otherMouseUp;
}

InputEventType dragType(MouseButton button) {
  switch (button) {
    case MouseButton::left:
      return InputEventType::leftMouseDragged;
    case MouseButton::right:
      return InputEventType::rightMouseDragged;
    case MouseButton::center:
      return InputEventType::otherMouseDragged;
  }
  return InputEventType::otherMouseDragged;
}

struct LastPress {
  std::optional<std::string> name{};
  double time = 0;
  Point location{};
  std::int64_t count = 0;
};

// The posting state of one request; nothing of it outlives the request.
class EventPlayer {
 public:
  EventPlayer(platform::Platform& platform, std::unique_ptr<platform::EventSource> source,
              InputTarget target)
      : platform_(platform), source_(std::move(source)), target_(target) {}

  void play(const std::vector<ScriptEvent>& events) {
    for (const auto& event : events) {
      if (const auto* text = std::get_if<TypedText>(&event)) scriptText_ += text->units;
    }
    for (const auto& event : events) {
      if (releasesWhatIsHeld(event)) {
        lookBeforeRelease(event);
        std::visit([&](const auto& e) { release(e); }, event);
        continue;
      }
      if (refusal_) throw *refusal_;
      const BoundsRecord active = guardedBounds();
      pressedSinceGuard_ = false;
      std::visit([&](const auto& e) { act(e, active); }, event);
    }
    if (!refusal_) {
      try {
        guardedBounds();
      } catch (HelperError error) {
        refusal_ = error;
      }
    }
    if (refusal_ && !causedByOwnPress(*refusal_)) throw *refusal_;
  }

  // Releases what the script still holds: keys first, then the button. Best effort, no waits.
  void releaseHeld() {
    for (const auto& [name, code] : pressedKeys_) {
      InputEvent up;
      up.type = InputEventType::keyUp;
      up.keyName = name;
      up.virtualKey = code;
      source_->post(up);
    }
    for (const auto& [name, button] : pressedButtons_) {
      InputEvent up;
      up.type = releaseType(button);
      up.button = button;
      up.location = platform_.eventPosting().pointerLocation().value_or(Point{});
      source_->post(up);
    }
    pressedKeys_.clear();
    pressedButtons_.clear();
  }

 private:
  // The guards' reads are one look at the desktop; the moment ends before anything is posted.
  BoundsRecord guardedBounds() {
    const auto moment = platform_.beginObservationMoment();
    return guarded();
  }

  // A cancel that comes while the guards read gives up their reads, which then fail: the
  // request was cancelled, whatever the failed read would have raised.
  BoundsRecord guarded() {
    try {
      return activeBoundsAndTarget(platform_, target_).bounds;
    } catch (HelperError) {
      if (target_.token.isCanceled()) throw HelperError::canceled;
      throw;
    }
  }

  void post(const InputEvent& event) {
    if (!source_->post(event)) throw HelperError::operationFailed;
  }

  bool releasesWhatIsHeld(const ScriptEvent& event) const {
    if (const auto* key = std::get_if<KeyStroke>(&event)) {
      return !key->pressed && pressedKeys_.contains(key->name);
    }
    if (const auto* button = std::get_if<PointerButton>(&event)) {
      return !button->pressed && pressedButtons_.contains(button->name);
    }
    return false;
  }

  // The guards look before a release as before any event, but what they find does not stop it:
  // letting go of what the script itself pressed is no new input (the clean-up would post it
  // anyway), and its press may well be what moved the focus. What they found stops the next
  // press, text, move or scroll instead, or the script's answer. Cancellation stops it here.
  void lookBeforeRelease(const ScriptEvent& event) {
    if (target_.token.isCanceled()) throw HelperError::canceled;
    if (refusal_) return;
    try {
      const BoundsRecord active = guardedBounds();
      if (std::holds_alternative<KeyStroke>(event)) {
        refuseOrvaneInFront(platform_);
      } else {
        pointerInside(active);
      }
    } catch (HelperError error) {
      if (error == HelperError::canceled) throw;
      refusal_ = error;
    }
  }

  // The expected window lost the focus, moved or went away after the script's own last press
  // and nothing was posted after it but releases: a key or click that opens or closes a window
  // did just that, and the input worked.
  bool causedByOwnPress(HelperError error) const {
    return error == HelperError::operationFailed && target_.expected && pressedSinceGuard_;
  }

  template <class Other>
  void release(const Other&) {}

  void release(const KeyStroke& key) {
    currentFlags_ &= ~modifierMask(key.name);
    InputEvent event;
    event.type = InputEventType::keyUp;
    event.keyName = key.name;
    event.virtualKey = key.virtualKey;
    event.flags = currentFlags_;
    post(event);
    pressedKeys_.erase(key.name);
  }

  // Where the pointer is now, wherever that is: the press it ends went where the guards allowed.
  void release(const PointerButton& press) {
    InputEvent event;
    event.type = releaseType(press.button);
    event.button = press.button;
    event.location = platform_.eventPosting().pointerLocation().value_or(lastPress_.location);
    event.clickState = lastPress_.name ? lastPress_.count : 1;
    event.flags = currentFlags_;
    post(event);
    pressedButtons_.erase(press.name);
  }

  // Where button and scroll events happen: the pointer itself, which must be inside the
  // rectangle and not over one of the host's windows.
  Point pointerInside(const BoundsRecord& active) {
    const auto location = platform_.eventPosting().pointerLocation();
    if (!location || !active.contains(location->x, location->y)) {
      throw HelperError::operationFailed;
    }
    if (orvaneWindowOnTop(platform_, location->x, location->y)) {
      throw HelperError::secureInputActive;
    }
    return *location;
  }

  void act(const PointerMove& move, const BoundsRecord& active) {
    if (!active.contains(move.x, move.y)) throw HelperError::invalidRequest;
    if (orvaneWindowOnTop(platform_, move.x, move.y)) throw HelperError::secureInputActive;
    InputEvent event;
    event.location = {move.x, move.y};
    if (!pressedButtons_.empty()) {
      event.button = pressedButtons_.begin()->second;
      event.type = dragType(event.button);
    }
    event.flags = currentFlags_;
    post(event);
    settle(event.location);
  }

  // Gives the pointer up to a tenth of a second to arrive; not arriving is no error.
  void settle(Point target) {
    auto& clock = platform_.clock();
    const double deadline = clock.systemUptime() + settleSeconds;
    while (clock.systemUptime() < deadline) {
      const auto location = platform_.eventPosting().pointerLocation();
      if (location && std::abs(location->x - target.x) <= settleTolerance &&
          std::abs(location->y - target.y) <= settleTolerance) {
        return;
      }
      clock.sleepFor(settlePoll);
    }
  }

  void act(const PointerButton& press, const BoundsRecord& active) {
    const Point location = pointerInside(active);
    InputEvent event;
    event.location = location;
    event.button = press.button;
    event.flags = currentFlags_;
    if (!press.pressed) {
      event.type = releaseType(press.button);
      event.clickState = lastPress_.name ? lastPress_.count : 1;
      post(event);
      pressedButtons_.erase(press.name);
      return;
    }
    const double now = platform_.clock().systemUptime();
    std::int64_t count = 1;
    if (lastPress_.name && *lastPress_.name == press.name &&
        std::abs(location.x - lastPress_.location.x) <= doubleClickDistance &&
        std::abs(location.y - lastPress_.location.y) <= doubleClickDistance &&
        now - lastPress_.time <= platform_.workspace().doubleClickInterval()) {
      count = std::min(lastPress_.count + 1, largestClickCount);
    }
    pressedButtons_[press.name] = press.button;
    event.type = pressType(press.button);
    event.clickState = count;
    post(event);
    pressedSinceGuard_ = true;
    lastPress_ = {press.name, now, location, count};
  }

  void act(const PointerScroll& scroll, const BoundsRecord& active) {
    pointerInside(active);
    InputEvent event;
    event.type = InputEventType::scrollWheel;
    event.scrollY = scroll.deltaY;
    event.scrollX = scroll.deltaX;
    event.flags = currentFlags_;
    post(event);
  }

  void act(const KeyStroke& key, const BoundsRecord&) {
    refuseOrvaneInFront(platform_);
    const std::uint64_t mask = modifierMask(key.name);
    if (key.pressed) {
      pressedKeys_[key.name] = key.virtualKey;
      currentFlags_ |= mask;
    } else {
      currentFlags_ &= ~mask;
    }
    InputEvent event;
    event.type = key.pressed ? InputEventType::keyDown : InputEventType::keyUp;
    event.keyName = key.name;
    event.virtualKey = key.virtualKey;
    event.flags = currentFlags_;
    post(event);
    if (key.pressed) {
      pressedSinceGuard_ = true;
    } else {
      pressedKeys_.erase(key.name);
    }
  }

  // One user-perceived character at a time, each behind the guards again, never with modifiers.
  void act(const TypedText& text, const BoundsRecord&) {
    if (!pressedKeys_.empty() || !pressedButtons_.empty()) throw HelperError::invalidRequest;
    std::size_t start = 0;
    bool prepared = false;
    for (const std::size_t end : text.clusterEnds) {
      {
        const auto moment = platform_.beginObservationMoment();
        guarded();
        refuseOrvaneInFront(platform_);
      }
      // Only once the first character may be typed: a refused text changes nothing. The
      // script's first text prepares every text of it, so the keymap changes once before its
      // first character rather than between two texts, where a change must wait until a client
      // that decoded the first can no longer miss it.
      if (!prepared) {
        source_->prepareText(scriptText_.empty() ? text.units : scriptText_);
        scriptText_.clear();
        prepared = true;
      }
      InputEvent event;
      event.type = InputEventType::typedText;
      event.text = text.units.substr(start, end - start);
      post(event);
      start = end;
    }
  }

  platform::Platform& platform_;
  std::unique_ptr<platform::EventSource> source_;
  InputTarget target_;
  std::u16string scriptText_;  // every text of the script, until the first is prepared
  std::map<std::string, std::uint16_t> pressedKeys_;
  std::map<std::string, MouseButton> pressedButtons_;
  std::uint64_t currentFlags_ = 0;
  LastPress lastPress_;
  // A key or button went down after the guards last passed new input.
  bool pressedSinceGuard_ = false;
  // What the guards found before a release, which the next new input or the answer raises.
  std::optional<HelperError> refusal_;
};

}  // namespace

std::size_t playInputScript(platform::Platform& platform, const InputScript& script,
                            const RequestToken& token) {
  auto source = platform.eventPosting().createEventSource();
  if (!source) throw HelperError::operationFailed;
  EventPlayer player(platform, std::move(source), {token, script.expected, script.bounds});
  try {
    player.play(script.events);
  } catch (...) {
    player.releaseHeld();
    throw;
  }
  player.releaseHeld();
  return script.events.size();
}

}  // namespace velmora
