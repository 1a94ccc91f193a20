#include "desktop/window_row.h"

#include <string>

#include "core/globals.h"
#include "core/process_marks.h"
#include "core/text_sanitizing.h"
#include "desktop/ax_window_matching.h"
#include "desktop/bounds_record.h"
#include "desktop/localized_contains.h"

namespace velmora {
namespace {

constexpr std::int64_t regularActivationPolicy = 0;

std::string composeTitle(const std::string& ownerName, const std::string& windowName,
                         std::uint32_t number) {
  if (!windowName.empty()) {
    if (ownerName.empty() || localizedCaseInsensitiveContains(windowName, ownerName)) {
      return windowName;
    }
    return ownerName + " \u2014 " + windowName;
  }
  if (!ownerName.empty()) return ownerName;
  return "Window " + std::to_string(number);
}

bool isProtected(const platform::RunningApplication& app) {
  if (app.classifiedProtected) return true;
  return app.bundleIdentifier && globals().protectedBundleIds.contains(*app.bundleIdentifier);
}

}  // namespace

std::optional<nlohmann::json> observeQuartzWindowRow(platform::Platform& platform,
                                                     const platform::WindowEntry& entry,
                                                     const nlohmann::json& identity,
                                                     std::optional<std::int32_t> frontPid) {
  if (entry.layer != platform::window_layer::normal) return std::nullopt;
  if (entry.isOnscreen != true) return std::nullopt;
  if (!entry.number || *entry.number == 0) return std::nullopt;
  const std::uint32_t number = *entry.number;
  if (!entry.ownerPid || *entry.ownerPid <= 0) return std::nullopt;
  const std::int32_t pid = *entry.ownerPid;

  const auto app = platform.workspace().runningApplication(pid);
  if (!app || app->isTerminated || app->activationPolicy != regularActivationPolicy) {
    return std::nullopt;
  }
  if (!entry.bounds) return std::nullopt;
  std::optional<BoundsRecord> bounds;
  try {
    bounds.emplace(*entry.bounds);
  } catch (...) {
    return std::nullopt;
  }
  if (isProtected(*app)) return std::nullopt;
  if (isOrvaneProcess(pid, *app)) return std::nullopt;

  const std::string ownerName =
      entry.ownerName ? *entry.ownerName : app->localizedName.value_or("");
  std::string windowName = entry.name.value_or("");
  bool focused = frontPid && *frontPid == pid;
  bool enabled = true;

  auto& ax = platform.accessibility();
  if (ax.isProcessTrusted()) {
    const auto appElement = ax.createApplication(pid);
    if (const auto window = matchingAxWindow(ax, appElement, *bounds, windowName)) {
      if (windowName.empty()) {
        if (auto title =
                boundedRead(ax, *window, [&] { return ax.copyString(*window, "AXTitle"); })) {
          windowName = std::move(*title);
        }
      }
      if (boundedRead(ax, *window, [&] { return ax.copyBool(*window, "AXMinimized"); }) == true) {
        return std::nullopt;
      }
      if (auto value =
              boundedRead(ax, *window, [&] { return ax.copyBool(*window, "AXEnabled"); })) {
        enabled = *value;
      }
      if (frontPid && *frontPid == pid) {
        const auto focusedWindow = boundedRead(
            ax, appElement, [&] { return ax.copyElement(appElement, "AXFocusedWindow"); });
        // An unreadable focused window leaves the frontmost application's window focused.
        focused = focusedWindow && *focusedWindow ? *focusedWindow == *window : true;
      } else {
        focused = false;
      }
    }
  }

  // Member by member: an initializer list would copy every value, the identity included.
  nlohmann::json row = nlohmann::json::object();
  row["windowId"] = std::to_string(number);
  row["processId"] = pid;
  row["processStartTicks"] = processTicks(*app);
  row["title"] = sanitizeText(composeTitle(ownerName, windowName, number), maxTitleUnits);
  row["enabled"] = enabled;
  row["focused"] = focused;
  row["bounds"] = bounds->json();
  row["identity"] = identity;
  return row;
}

}  // namespace velmora
