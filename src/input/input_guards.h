// The checks that keep synthetic input out of password fields, system authentication dialogs and
// the host application itself, and on the window the host named.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

#include "core/request_token.h"
#include "desktop/bounds_record.h"
#include "platform/platform.h"

namespace velmora {

// What one "input" request aims at: an expected window, or else the host's own rectangle.
struct InputTarget {
  const RequestToken& token;
  const std::optional<nlohmann::json>& expected;
  const std::optional<BoundsRecord>& bounds;  // set whenever expected is not
};

struct ActiveTarget {
  BoundsRecord bounds;                // input must stay inside
  std::optional<std::int32_t> pid{};  // the process the input is aimed at
};

// HelperError::secureInputActive while secure event input is on, or while the focused element of
// focusedPid is a secure text field. Accessibility failures let the input through.
void checkNotSecureField(platform::Platform& platform, std::optional<std::int32_t> focusedPid);

// Whether the topmost relevant window at the point belongs to the host application.
bool orvaneWindowOnTop(platform::Platform& platform, double x, double y);

// HelperError::secureInputActive while the host application is frontmost.
void refuseOrvaneInFront(platform::Platform& platform);

// Re-establishes the rectangle and target of the request, running the checks above on the way:
// cancellation first, secure input last.
ActiveTarget activeBoundsAndTarget(platform::Platform& platform, const InputTarget& target);

}  // namespace velmora
