#include "helper/dispatcher.h"

#include "apps/app_enumeration.h"
#include "apps/app_launch.h"
#include "apps/bundle_catalogue.h"
#include "apps/desktop_entry_catalogue.h"
#include "capture/capture_operation.h"
#include "core/argument_readers.h"
#include "core/helper_error.h"
#include "core/identity.h"
#include "desktop/display_listing.h"
#include "desktop/expected_window.h"
#include "desktop/window_focus.h"
#include "desktop/window_listing.h"
#include "desktop/window_row.h"
#include "input/input_operation.h"

namespace velmora {
namespace {

// A Linux desktop's applications are its desktop entries; bundles are walked first everywhere.
AppCatalogues installedAppCatalogues(platform::FileSystem& files) {
#ifdef __linux__
  return bundleAndDesktopEntryCatalogues(files);
#else
  return bundleCatalogues(files);
#endif
}

const nlohmann::json& expectedObject(const nlohmann::json& args) {
  auto it = args.find("expected");
  if (it == args.end() || !it->is_object()) throw HelperError::invalidRequest;
  return *it;
}

}  // namespace

nlohmann::json runOperation(platform::Platform& platform, const std::string& operation,
                            const nlohmann::json& args, const RequestToken& token) {
  if (operation == "identity") {
    auto identity = inspectIdentity(platform);
    return identity ? std::move(*identity) : nlohmann::json(nullptr);
  }
  if (operation == "displays") return listDisplays(platform);
  if (operation == "apps") {
    auto result = nlohmann::json::array();
    for (const auto& record : enumerateInstalledApps(platform, installedAppCatalogues)) {
      result.push_back(record.json());
    }
    return result;
  }
  if (operation == "launch") {
    // A launch reports its new windows as the window rows every other operation uses.
    const WindowRowBuilder rows = [&platform](const platform::WindowEntry& window,
                                              const nlohmann::json& identity,
                                              std::optional<std::int32_t> frontmost) {
      return observeQuartzWindowRow(platform, window, identity, frontmost);
    };
    return launchInstalledApp(platform, args, token, installedAppCatalogues, rows);
  }
  if (operation == "list") return listWindows(platform, intField(args, "limit"), token);
  if (operation == "observe") {
    const auto& expected = expectedObject(args);
    // The one operation whose own failures never reach the host: it answers null instead.
    try {
      return observeExpectedWindow(platform, expected, false, false);
    } catch (...) {
      return nullptr;
    }
  }
  if (operation == "focus") return focusExpectedWindow(platform, expectedObject(args), token);
  if (operation == "capture") return captureTarget(platform, args, token);
  if (operation == "input") return injectInput(platform, args, token);
  throw HelperError::invalidRequest;
}

}  // namespace velmora
