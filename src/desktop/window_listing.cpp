#include "desktop/window_listing.h"

#include "core/helper_error.h"
#include "core/identity.h"
#include "desktop/window_row.h"

namespace velmora {

nlohmann::json listWindows(platform::Platform& platform, std::int64_t limit,
                           const RequestToken& token) {
  if (limit < 1 || limit > maxListedWindows) throw HelperError::invalidRequest;
  if (!platform.accessibility().isProcessTrusted()) {
    throw HelperError::accessibilityPermissionRequired;
  }
  // One look at the desktop for the whole listing: rows agree on which window is focused, and
  // an application with many windows is read once.
  const auto moment = platform.beginObservationMoment();
  const auto identity = inspectIdentity(platform);
  if (!identity) throw HelperError::operationFailed;
  const auto frontPid = platform.workspace().frontmostApplicationPid();
  // A failed window list is an empty desktop, not an error.
  const auto entries = platform.windowServer().onScreenWindows();

  auto rows = nlohmann::json::array();
  // A cancel cuts the backend's waits short, and with them the window list: an empty list then
  // says nothing about the desktop.
  if ((!entries || entries->empty()) && token.isCanceled()) throw HelperError::canceled;
  if (!entries) return rows;
  for (const auto& entry : *entries) {
    if (token.isCanceled()) throw HelperError::canceled;
    if (static_cast<std::int64_t>(rows.size()) >= limit) break;
    if (auto row = observeQuartzWindowRow(platform, entry, *identity, frontPid)) {
      rows.push_back(std::move(*row));
    }
  }
  return rows;
}

}  // namespace velmora
