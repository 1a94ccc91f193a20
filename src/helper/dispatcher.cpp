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

using Operation = nlohmann::json (*)(platform::Platform& platform, const nlohmann::json& args,
                                     const RequestToken& token);

nlohmann::json identityOperation(platform::Platform& platform, const nlohmann::json&,
                                 const RequestToken&) {
  auto identity = inspectIdentity(platform);
  return identity ? std::move(*identity) : nlohmann::json(nullptr);
}

nlohmann::json appsOperation(platform::Platform& platform, const nlohmann::json&,
                             const RequestToken&) {
  auto result = nlohmann::json::array();
  for (const auto& record : enumerateInstalledApps(platform, installedAppCatalogues)) {
    result.push_back(record.json());
  }
  return result;
}

nlohmann::json launchOperation(platform::Platform& platform, const nlohmann::json& args,
                               const RequestToken& token) {
  // A launch reports its new windows as the window rows every other operation uses.
  const WindowRowBuilder rows = [&platform](const platform::WindowEntry& window,
                                            const nlohmann::json& identity,
                                            std::optional<std::int32_t> frontmost) {
    return observeQuartzWindowRow(platform, window, identity, frontmost);
  };
  return launchInstalledApp(platform, args, token, installedAppCatalogues, rows);
}

nlohmann::json observeOperation(platform::Platform& platform, const nlohmann::json& args,
                                const RequestToken&) {
  const auto& expected = expectedObject(args);
  // The one operation whose own failures never reach the host: it answers null instead.
  try {
    return observeExpectedWindow(platform, expected, false, false);
  } catch (...) {
    return nullptr;
  }
}

struct NamedOperation {
  std::string_view name;
  Operation run;
};

// Names are compared exactly, in this order.
constexpr NamedOperation operations[] = {
    {"identity", identityOperation},
    {"displays", [](platform::Platform& platform, const nlohmann::json&,
                    const RequestToken&) { return listDisplays(platform); }},
    {"apps", appsOperation},
    {"launch", launchOperation},
    {"list",
     [](platform::Platform& platform, const nlohmann::json& args, const RequestToken& token) {
       return listWindows(platform, intField(args, "limit"), token);
     }},
    {"observe", observeOperation},
    {"focus",
     [](platform::Platform& platform, const nlohmann::json& args, const RequestToken& token) {
       return nlohmann::json(focusExpectedWindow(platform, expectedObject(args), token));
     }},
    {"capture", [](platform::Platform& platform, const nlohmann::json& args,
                   const RequestToken& token) { return captureTarget(platform, args, token); }},
    {"input", [](platform::Platform& platform, const nlohmann::json& args,
                 const RequestToken& token) { return injectInput(platform, args, token); }},
};

Operation findOperation(std::string_view name) {
  for (const auto& operation : operations) {
    if (operation.name == name) return operation.run;
  }
  return nullptr;
}

}  // namespace

bool isOperationName(std::string_view operation) { return findOperation(operation) != nullptr; }

nlohmann::json runOperation(platform::Platform& platform, const std::string& operation,
                            const nlohmann::json& args, const RequestToken& token) {
  const auto run = findOperation(operation);
  if (run == nullptr) throw HelperError::invalidRequest;
  return run(platform, args, token);
}

}  // namespace velmora
