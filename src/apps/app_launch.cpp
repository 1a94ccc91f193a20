#include "apps/app_launch.h"

#include <array>
#include <chrono>
#include <string>

#include "apps/app_enumeration.h"
#include "apps/bundle_catalogue.h"
#include "core/argument_readers.h"
#include "core/async_wait.h"
#include "core/helper_error.h"
#include "core/identity.h"
#include "core/text_checks.h"

namespace velmora {
namespace {

constexpr std::array<const char*, 7> recordKeys = {"source", "path",      "target",      "bundleId",
                                                   "name",   "publisher", "launchSha256"};

nlohmann::json notLaunched(const char* reason) { return {{"launched", false}, {"reason", reason}}; }

// Variables through which a caller could run its own code inside any allowed application (the
// dynamic loader's preload and search-path controls), so none of that family is passed on.
bool isLoaderControl(std::string_view name) {
  return name.starts_with("LD_") || name.starts_with("DYLD_");
}

bool acceptableName(const std::string& name) {
  if (name.empty() || graphemeCount(name) > maxEnvironmentNameCharacters) return false;
  if (name.find('=') != std::string::npos || name.find('\0') != std::string::npos) return false;
  return !isLoaderControl(name);
}

bool acceptableValue(const std::string& value) {
  return value.find('\0') == std::string::npos &&
         graphemeCount(value) <= maxEnvironmentValueCharacters;
}

const EnumeratedApp* matchingApp(const std::vector<EnumeratedApp>& apps,
                                 const std::array<std::string, 7>& wanted) {
  for (const auto& app : apps) {
    const InstalledAppRecord& record = app.record;
    const std::array<const std::string*, 7> fields = {
        &record.source, &record.path,      &record.target,      &record.bundleId,
        &record.name,   &record.publisher, &record.launchSha256};
    bool equal = true;
    for (std::size_t i = 0; i < fields.size() && equal; ++i) {
      equal = canonicallyEqual(*fields[i], wanted[i]);
    }
    if (equal) return &app;
  }
  return nullptr;
}

// One pass over the window list: rows of the launched process and of others with its bundle.
nlohmann::json windowPass(platform::Platform& platform, std::int32_t launchedPid,
                          const std::string& bundleId, const WindowRowBuilder& rows) {
  auto found = nlohmann::json::array();
  const auto identity = inspectIdentity(platform);
  if (!identity) return found;
  const auto frontmost = platform.workspace().frontmostApplicationPid();
  const auto windows = platform.windowServer().onScreenWindows();
  if (!windows) return found;
  for (const auto& window : *windows) {
    if (!window.ownerPid) continue;
    if (*window.ownerPid != launchedPid) {
      const auto owner = platform.workspace().runningApplication(*window.ownerPid);
      if (!owner || !owner->bundleIdentifier || *owner->bundleIdentifier != bundleId) continue;
    }
    auto row = rows(window, *identity, frontmost);
    if (!row) continue;
    found.push_back(std::move(*row));
    if (found.size() >= maxLaunchWindowRows) break;
  }
  return found;
}

}  // namespace

std::optional<std::map<std::string, std::string>> launchEnvironment(
    const nlohmann::json& environment) {
  if (environment.empty() || environment.size() > maxEnvironmentEntries) return std::nullopt;
  std::map<std::string, std::string> variables;
  for (const auto& [name, value] : environment.items()) {
    if (!value.is_string()) return std::nullopt;
    const auto& text = value.get_ref<const std::string&>();
    if (!acceptableName(name) || !acceptableValue(text)) return std::nullopt;
    variables.emplace(name, text);
  }
  return variables;
}

nlohmann::json launchInstalledApp(platform::Platform& platform, const nlohmann::json& args,
                                  const RequestToken& token, const AppCatalogueSource& catalogues,
                                  const WindowRowBuilder& rows) {
  if (!args.is_object() || args.empty()) throw HelperError::invalidRequest;
  const auto app = args.find("app");
  if (app == args.end() || !app->is_object()) throw HelperError::invalidRequest;
  const std::int64_t waitMs = intField(args, "waitMs");
  if (waitMs < 0 || waitMs > maxLaunchWaitMs) throw HelperError::invalidRequest;
  if (app->empty()) throw HelperError::invalidRequest;
  std::array<std::string, 7> wanted;
  for (std::size_t i = 0; i < recordKeys.size(); ++i) wanted[i] = stringField(*app, recordKeys[i]);

  const auto apps = enumerateLaunchableApps(platform, catalogues);
  const EnumeratedApp* match = matchingApp(apps, wanted);
  if (match == nullptr) return notLaunched("unavailable");
  const InstalledAppRecord* record = &match->record;

  platform::OpenConfiguration configuration;
  configuration.activates = true;
  configuration.promptsUserIfNeeded = false;
  configuration.addsToRecentItems = false;
  if (const auto environment = args.find("environment");
      environment != args.end() && environment->is_object()) {
    auto variables = launchEnvironment(*environment);
    if (!variables) return notLaunched("launch_failed");
    configuration.environment = std::move(*variables);
  }
  if (match->command) {
    // The program the policy admitted, with the command line its entry gives.
    configuration.program = record->target;
    configuration.arguments = match->command->arguments;
    configuration.workingDirectory = match->command->workingDirectory;
  }

  if (token.isCanceled()) throw HelperError::canceled;
  std::int32_t pid = 0;
  try {
    pid = awaitAsync<std::int32_t>(
        platform.clock(), token, launchTimeoutSeconds, [&](AsyncCallback<std::int32_t> done) {
          platform.workspace().openApplication(record->path, configuration,
                                               completionAdapter<std::int32_t>(std::move(done)));
        });
  } catch (const HelperError& error) {
    if (error == HelperError::canceled) throw;
    return notLaunched("launch_failed");
  } catch (...) {
    // The platform's own error text is not reported.
    return notLaunched("launch_failed");
  }

  const double deadline = platform.clock().systemUptime() + static_cast<double>(waitMs) / 1000.0;
  nlohmann::json windows = nlohmann::json::array();
  for (;;) {
    windows = windowPass(platform, pid, record->bundleId, rows);
    if (!windows.empty()) break;
    if (platform.clock().systemUptime() >= deadline) break;
    if (token.isCanceled()) break;
    platform.clock().sleepFor(std::chrono::microseconds(windowPollMicroseconds));
  }
  return {{"launched", true}, {"windows", std::move(windows)}};
}

nlohmann::json launchInstalledApp(platform::Platform& platform, const nlohmann::json& args,
                                  const RequestToken& token, const WindowRowBuilder& rows) {
  // The catalogues are made after the arguments are read and the identity checked.
  return launchInstalledApp(platform, args, token, bundleCatalogues, rows);
}

nlohmann::json launchInstalledApp(platform::Platform& platform, const nlohmann::json& args,
                                  const RequestToken& token, const AppCatalogue& catalogue,
                                  const WindowRowBuilder& rows) {
  const AppCatalogueSource borrowed = [&catalogue](platform::FileSystem&) {
    // Not owned: the caller's catalogue outlives the launch.
    return AppCatalogues{std::shared_ptr<const AppCatalogue>(std::shared_ptr<void>(), &catalogue)};
  };
  return launchInstalledApp(platform, args, token, borrowed, rows);
}

}  // namespace velmora
