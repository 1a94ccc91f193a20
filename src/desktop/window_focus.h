// Brings a window the host expects to the front and confirms that it has focus.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>

#include "core/request_token.h"
#include "platform/platform.h"

namespace velmora {

inline constexpr int focusPolls = 20;
inline constexpr std::chrono::microseconds focusPollPause{25000};

// Activates the window's application, raises and focuses the window, then polls until the
// desktop shows it focused: true when it does, false when it never does or vanishes meanwhile.
// Raises accessibilityPermissionRequired, the expected-window errors of the first observation,
// operationFailed (application gone) or canceled.
bool focusExpectedWindow(platform::Platform& platform, const nlohmann::json& expected,
                         const RequestToken& token);

}  // namespace velmora
