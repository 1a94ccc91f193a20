#include "desktop/window_focus.h"

#include <chrono>
#include <optional>
#include <string>

#include "core/helper_error.h"
#include "desktop/ax_window_matching.h"
#include "desktop/bounds_record.h"
#include "desktop/expected_window.h"

namespace velmora {
namespace {

// The row, or nothing when the window cannot be observed now.
std::optional<nlohmann::json> tryObserve(platform::Platform& platform,
                                         const nlohmann::json& expected) {
  try {
    return observeExpectedWindow(platform, expected, false, false);
  } catch (...) {
    return std::nullopt;
  }
}

bool isFocused(const nlohmann::json& row) {
  const auto it = row.find("focused");
  return it != row.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

bool focusExpectedWindow(platform::Platform& platform, const nlohmann::json& expected,
                         const RequestToken& token) {
  auto& ax = platform.accessibility();
  if (!ax.isProcessTrusted()) throw HelperError::accessibilityPermissionRequired;
  const nlohmann::json row = observeExpectedWindow(platform, expected, false, false);

  const auto pid = static_cast<std::int32_t>(row["processId"].get<std::int64_t>());
  if (!platform.workspace().runningApplication(pid)) throw HelperError::operationFailed;
  std::optional<BoundsRecord> bounds;
  try {
    bounds.emplace(row["bounds"]);
  } catch (...) {
    throw HelperError::operationFailed;
  }
  const auto number = canonicalWindowNumber(row["windowId"]);
  if (!number) throw HelperError::operationFailed;
  if (token.isCanceled()) throw HelperError::canceled;

  platform.workspace().activateIgnoringOtherApps(pid, *number);
  const auto appElement = ax.createApplication(pid);
  const auto title = row.contains("title") && row["title"].is_string()
                         ? row["title"].get<std::string>()
                         : std::string();
  if (const auto window = matchingAxWindow(ax, appElement, *bounds, title)) {
    ax.performAction(*window, "AXRaise");
    ax.setBoolAttribute(*window, "AXMain", true);
    ax.setBoolAttribute(*window, "AXFocused", true);
  }

  for (int poll = 0; poll < focusPolls; ++poll) {
    if (token.isCanceled()) throw HelperError::canceled;
    if (const auto current = tryObserve(platform, expected); current && isFocused(*current)) {
      return true;
    }
    platform.clock().sleepFor(focusPollPause);
  }
  const auto last = tryObserve(platform, expected);
  return last && isFocused(*last);
}

}  // namespace velmora
