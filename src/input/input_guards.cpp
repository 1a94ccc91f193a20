#include "input/input_guards.h"

#include <cstdint>

#include "core/globals.h"
#include "core/helper_error.h"
#include "core/process_marks.h"
#include "desktop/expected_window.h"

namespace velmora {
namespace {

constexpr double axTimeoutSeconds = 0.25;

// As the window server tests a point: the minimum edges inside, the maximum edges outside.
bool rectContains(const platform::Rect& rect, double x, double y) {
  double left = rect.x;
  double top = rect.y;
  double width = rect.width;
  double height = rect.height;
  if (width < 0) {
    left += width;
    width = -width;
  }
  if (height < 0) {
    top += height;
    height = -height;
  }
  return x >= left && x < left + width && y >= top && y < top + height;
}

}  // namespace

void checkNotSecureField(platform::Platform& platform, std::optional<std::int32_t> focusedPid) {
  if (platform.eventPosting().isSecureEventInputEnabled()) throw HelperError::secureInputActive;
  if (!focusedPid || *focusedPid <= 0) return;
  auto& ax = platform.accessibility();
  const auto application = ax.createApplication(*focusedPid);
  if (!application || !ax.setMessagingTimeout(application, axTimeoutSeconds)) return;
  const auto focused = ax.copyElement(application, "AXFocusedUIElement");
  if (!focused || !*focused) return;
  if (!ax.setMessagingTimeout(*focused, axTimeoutSeconds)) return;
  const auto subrole = ax.copyString(*focused, "AXSubrole");
  if (subrole && *subrole == "AXSecureTextField") throw HelperError::secureInputActive;
}

bool orvaneWindowOnTop(platform::Platform& platform, double x, double y) {
  auto& server = platform.windowServer();
  const std::int64_t modalPanelLevel = server.modalPanelWindowLevel();
  const auto windows = server.onScreenWindows();
  if (!windows) return false;
  for (const auto& entry : *windows) {
    if (!entry.ownerPid || !entry.layer || *entry.layer < 0) continue;
    if (*entry.layer > modalPanelLevel) continue;  // system overlays
    if (!entry.bounds || !rectContains(*entry.bounds, x, y)) continue;
    if (!isOrvaneProcess(platform, *entry.ownerPid)) return false;
    if (*entry.layer == 0 || *entry.layer == modalPanelLevel) return true;
    // The host's floating panels between the two levels let the window below decide.
  }
  return false;
}

void refuseOrvaneInFront(platform::Platform& platform) {
  const auto front = platform.workspace().frontmostApplicationPid();
  if (front && isOrvaneProcess(platform, *front)) throw HelperError::secureInputActive;
}

ActiveTarget activeBoundsAndTarget(platform::Platform& platform, const InputTarget& target) {
  if (target.token.isCanceled()) throw HelperError::canceled;
  if (target.expected) {
    const auto row = observeExpectedWindow(platform, *target.expected, true, true);
    const auto bounds = row.find("bounds");
    if (bounds == row.end() || !bounds->is_object()) throw HelperError::invalidRequest;
    ActiveTarget active{BoundsRecord(*bounds)};
    if (auto pid = row.find("processId"); pid != row.end() && pid->is_number_integer()) {
      const auto value = pid->get<std::int64_t>();
      if (value >= INT32_MIN && value <= INT32_MAX) active.pid = static_cast<std::int32_t>(value);
    }
    checkNotSecureField(platform, active.pid);
    return active;
  }
  ActiveTarget active{*target.bounds};
  active.pid = platform.workspace().frontmostApplicationPid();
  if (active.pid) {
    const auto app = platform.workspace().runningApplication(*active.pid);
    if (app && (app->classifiedProtected ||
                (app->bundleIdentifier &&
                 globals().protectedBundleIds.contains(*app->bundleIdentifier)))) {
      throw HelperError::secureInputActive;
    }
  }
  checkNotSecureField(platform, active.pid);
  return active;
}

}  // namespace velmora
