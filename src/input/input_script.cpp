#include "input/input_script.h"

#include <set>
#include <string_view>

#include "core/argument_readers.h"
#include "core/globals.h"
#include "core/helper_error.h"
#include "input/text_units.h"

namespace velmora {
namespace {

[[noreturn]] void refuse() { throw HelperError::invalidRequest; }

const std::string& stringMember(const nlohmann::json& event, std::string_view key) {
  auto it = event.find(key);
  if (it == event.end() || !it->is_string()) refuse();
  return it->get_ref<const std::string&>();
}

std::optional<platform::MouseButton> buttonNamed(std::string_view name) {
  if (name == "primary") return platform::MouseButton::left;
  if (name == "secondary") return platform::MouseButton::right;
  if (name == "middle") return platform::MouseButton::center;
  return std::nullopt;
}

std::optional<std::uint16_t> keyCodeNamed(std::string_view name) {
  for (const auto& [key, code] : globals().keyCodes) {
    if (key == name) return code;
  }
  return std::nullopt;
}

std::int32_t scrollDelta(const nlohmann::json& event, std::string_view key) {
  const std::int64_t delta = intField(event, key);
  if (delta < -maxScrollDelta || delta > maxScrollDelta || delta % scrollDeltaStep != 0) refuse();
  return static_cast<std::int32_t>(delta);
}

// What the script holds down at the current point: "key:<name>" or "button:<name>".
class HeldInputs {
 public:
  void press(const std::string& entry) {
    if (!held_.insert(entry).second) refuse();
  }
  void pressButton(const std::string& entry) {
    // One button at a time: a second button, or the same one again, is refused.
    if (buttonHeld_) refuse();
    buttonHeld_ = true;
    held_.insert(entry);
  }
  void release(const std::string& entry) {
    if (held_.erase(entry) == 0) refuse();
    if (entry.starts_with("button:")) buttonHeld_ = false;
  }
  bool empty() const { return held_.empty(); }

 private:
  std::set<std::string> held_;
  bool buttonHeld_ = false;
};

class ScriptReader {
 public:
  ScriptEvent read(const nlohmann::json& event) {
    if (!event.is_object() || event.empty()) refuse();
    const std::string& kind = stringMember(event, "kind");
    if (kind == "text") return readText(event);
    if (kind == "pointer_move") {
      const double x = doubleField(event, "x");
      return PointerMove{x, doubleField(event, "y")};
    }
    if (kind == "pointer_scroll") {
      const std::int32_t deltaX = scrollDelta(event, "delta_x");
      const std::int32_t deltaY = scrollDelta(event, "delta_y");
      if (deltaX == 0 && deltaY == 0) refuse();
      return PointerScroll{deltaX, deltaY};
    }
    if (kind == "pointer_button") {
      const std::string& name = stringMember(event, "button");
      const auto button = buttonNamed(name);
      if (!button) refuse();
      const bool pressed = boolField(event, "pressed");
      const std::string entry = "button:" + name;
      pressed ? held_.pressButton(entry) : held_.release(entry);
      return PointerButton{name, *button, pressed};
    }
    if (kind == "key") {
      const std::string& name = stringMember(event, "key");
      const auto code = keyCodeNamed(name);
      if (!code) refuse();
      const bool pressed = boolField(event, "pressed");
      const std::string entry = "key:" + name;
      pressed ? held_.press(entry) : held_.release(entry);
      return KeyStroke{name, *code, pressed};
    }
    refuse();
  }

  bool holdsAnything() const { return !held_.empty(); }

 private:
  TypedText readText(const nlohmann::json& event) {
    const std::string& text = stringMember(event, "text");
    // A UTF-16 text is never longer in units than its UTF-8 form is in bytes, so a longer
    // form is only converted when it could still fit.
    if (text.empty() || text.size() > maxTextUnits * 3) refuse();
    TypedText typed{utf16Units(text), {}};
    if (typed.units.empty() || typed.units.size() > maxTextUnits) refuse();
    if (!held_.empty()) refuse();  // nothing may be held while text is typed
    if (containsControlUnit(typed.units)) refuse();
    textUnitsTotal_ += typed.units.size();
    if (textUnitsTotal_ > maxTextUnits) refuse();
    auto ends = graphemeClusterEnds(typed.units);
    if (!ends) throw HelperError::operationFailed;
    typed.clusterEnds = std::move(*ends);
    return typed;
  }

  HeldInputs held_;
  std::size_t textUnitsTotal_ = 0;
};

}  // namespace

InputScript readInputScript(const nlohmann::json& args) {
  if (!args.is_object() || args.empty()) refuse();
  auto events = args.find("events");
  if (events == args.end() || !events->is_array()) refuse();
  if (events->empty() || events->size() > maxScriptEvents) refuse();
  for (const auto& event : *events) {
    if (!event.is_object()) refuse();
  }

  InputScript script;
  if (auto expected = args.find("expected"); expected != args.end() && expected->is_object()) {
    script.expected = *expected;
  }
  // Decoded and checked even when the expected window will supply the rectangle.
  if (auto bounds = args.find("bounds"); bounds != args.end() && bounds->is_object()) {
    script.bounds.emplace(*bounds);
  }
  if (!script.expected && !script.bounds) refuse();

  ScriptReader reader;
  script.events.reserve(events->size());
  for (const auto& event : *events) script.events.push_back(reader.read(event));
  // Every press must be released within the same request.
  if (reader.holdsAnything()) refuse();
  return script;
}

}  // namespace velmora
