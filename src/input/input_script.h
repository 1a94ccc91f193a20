// The "input" request's arguments, checked as a whole before anything is posted: a script that
// breaks any rule is refused without a single event reaching the desktop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "desktop/bounds_record.h"
#include "platform/platform.h"

namespace velmora {

inline constexpr std::size_t maxScriptEvents = 128;
inline constexpr std::size_t maxTextUnits = 4096;  // per text event and per request, UTF-16
inline constexpr std::int64_t maxScrollDelta = 1200;
inline constexpr std::int64_t scrollDeltaStep = 120;

struct PointerMove {
  double x = 0;
  double y = 0;
};

struct PointerButton {
  std::string name;  // "primary", "secondary", "middle"
  platform::MouseButton button = platform::MouseButton::left;
  bool pressed = false;
};

struct PointerScroll {
  std::int32_t deltaX = 0;
  std::int32_t deltaY = 0;
};

struct KeyStroke {
  std::string name;
  std::uint16_t virtualKey = 0;
  bool pressed = false;
};

struct TypedText {
  std::u16string units;
  std::vector<std::size_t> clusterEnds;  // one entry per user-perceived character
};

using ScriptEvent = std::variant<PointerMove, PointerButton, PointerScroll, KeyStroke, TypedText>;

struct InputScript {
  std::vector<ScriptEvent> events;
  std::optional<nlohmann::json> expected;  // an expected-window object
  std::optional<BoundsRecord> bounds;      // the host's rectangle, decoded
};

// Reads and checks the arguments. HelperError::invalidRequest for anything the rules refuse;
// HelperError::operationFailed only when the text segmentation itself is unavailable.
InputScript readInputScript(const nlohmann::json& args);

}  // namespace velmora
