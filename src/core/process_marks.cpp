#include "core/process_marks.h"

#include <cmath>
#include <limits>

#include "core/argument_readers.h"
#include "core/globals.h"

namespace velmora {

std::string processTicks(const platform::RunningApplication& app) {
  std::int64_t ticks = app.processIdentifier;
  // A launch date that is not a finite number is treated as unknown rather than cast, which
  // would be undefined; one beyond the 64-bit range is pinned to its end.
  if (app.launchDate && std::isfinite(*app.launchDate)) {
    const double milliseconds = roundHalfAwayFromZero(*app.launchDate * 1000.0);
    constexpr double largest = 9.2233720368547748e18;  // 2^63, the first double past the range
    ticks = milliseconds >= largest ? std::numeric_limits<std::int64_t>::max()
                                    : static_cast<std::int64_t>(std::fmax(milliseconds, 0.0));
  }
  if (ticks < 1) ticks = 1;
  return std::to_string(ticks);
}

bool isOrvaneProcess(platform::Platform& platform, std::int32_t pid) {
  const auto& tables = globals();
  if (pid == tables.orvaneParentPid) return true;
  const auto app = platform.workspace().runningApplication(pid);
  return app && isOrvaneProcess(pid, *app);
}

bool isOrvaneProcess(std::int32_t pid, const platform::RunningApplication& app) {
  const auto& tables = globals();
  if (pid == tables.orvaneParentPid) return true;
  return app.bundleIdentifier && *app.bundleIdentifier == tables.orvaneBundleId;
}

}  // namespace velmora
