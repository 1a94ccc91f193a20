// Re-finds a window the host saw before: the same window of the same process instance and user.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

#include "platform/platform.h"

namespace velmora {

// The window number in a "windowId": canonical decimal text of 1 to 4294967295, nothing else.
std::optional<std::uint32_t> canonicalWindowNumber(const nlohmann::json& value);

// The fresh row of the window the host names, when it is still the same window of the same
// process instance and user, enabled, and (as asked) focused and at exactly the same bounds.
// Raises invalidRequest for a malformed object, operationFailed for a window that no longer
// matches.
nlohmann::json observeExpectedWindow(platform::Platform& platform, const nlohmann::json& expected,
                                     bool requireExactBounds, bool requireFocused);

}  // namespace velmora
