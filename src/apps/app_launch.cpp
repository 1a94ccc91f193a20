#include "apps/app_launch.h"

#include <array>
#include <chrono>
#include <map>
#include <set>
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

// What tells the launched application's windows from others'.
struct LaunchedApplication {
  std::int32_t pid = 0;
  // The launched process's start, as it was when the launch completed: a process given its pid
  // later starts later. Empty when it was gone by then.
  std::optional<double> started{};
  std::string bundleId{};
  // For a desktop entry, the program it runs and the windows on screen before the launch began
  // (empty for a bundle, and when the list could not be had: then no window counts as new).
  std::string program{};
  std::optional<std::set<std::uint32_t>> windowsBefore{};
};

// The processes one pass looks up, each once.
class ProcessLookup {
 public:
  explicit ProcessLookup(platform::Workspace& workspace) : workspace_(workspace) {}
  const std::optional<platform::RunningApplication>& operator()(std::int32_t pid) {
    const auto known = known_.find(pid);
    if (known != known_.end()) return known->second;
    return known_.emplace(pid, workspace_.runningApplication(pid)).first->second;
  }

 private:
  platform::Workspace& workspace_;
  std::map<std::int32_t, std::optional<platform::RunningApplication>> known_;
};

// Deeper than any real chain of launchers; a parent loop ends here too.
constexpr int maxAncestors = 64;

// True when the process descends from the launched one by the process tree as it is now. Every
// step up must reach a parent that started no later than its child, and the top one must be the
// launched process by its start, so that a pid given again to a newer process leads nowhere.
bool descendsFromLaunched(const platform::RunningApplication& process,
                          const LaunchedApplication& launched, ProcessLookup& lookup) {
  if (!launched.started) return false;
  const platform::RunningApplication* child = &process;
  for (int step = 0; step < maxAncestors; ++step) {
    if (!child->launchDate || *child->launchDate < *launched.started) return false;
    const auto parentPid = child->parentProcessIdentifier;
    if (!parentPid || *parentPid <= 0) return false;
    const auto& parent = lookup(*parentPid);
    if (!parent || !parent->launchDate || *parent->launchDate > *child->launchDate) return false;
    if (*parentPid == launched.pid) return *parent->launchDate == *launched.started;
    child = &*parent;
  }
  return false;
}

// Whether a window belongs to the launched application: the launched process's own, one of a
// process with its bundle identifier, one of a process it started (a launcher that runs the real
// program), or a window that was not there before the launch of a process running the record's
// program (a single-instance application whose running instance answers the launch).
bool launchedApplicationWindow(const platform::WindowEntry& window, std::int32_t owner,
                               const LaunchedApplication& launched, ProcessLookup& lookup) {
  const auto& process = lookup(owner);
  if (owner == launched.pid) {
    // Unless the pid now names a newer process.
    return !process || !process->launchDate || !launched.started ||
           *process->launchDate == *launched.started;
  }
  if (!process) return false;
  if (process->bundleIdentifier && *process->bundleIdentifier == launched.bundleId) return true;
  // Windows on screen before the launch are no new process's, nor a new window.
  const bool isNew =
      launched.windowsBefore && window.number && !launched.windowsBefore->contains(*window.number);
  if (launched.windowsBefore && !isNew) return false;
  if (descendsFromLaunched(*process, launched, lookup)) return true;
  return isNew && !launched.program.empty() && process->executablePath &&
         *process->executablePath == launched.program;
}

// One pass over the window list: the rows of the launched application's windows.
nlohmann::json windowPass(platform::Platform& platform, const LaunchedApplication& launched,
                          const WindowRowBuilder& rows) {
  auto found = nlohmann::json::array();
  // One look at the desktop, as a listing takes: a process is read once for all its windows.
  const auto moment = platform.beginObservationMoment();
  const auto identity = inspectIdentity(platform);
  if (!identity) return found;
  const auto frontmost = platform.workspace().frontmostApplicationPid();
  const auto windows = platform.windowServer().onScreenWindows();
  if (!windows) return found;
  ProcessLookup lookup(platform.workspace());
  for (const auto& window : *windows) {
    if (!window.ownerPid) continue;
    if (!launchedApplicationWindow(window, *window.ownerPid, launched, lookup)) continue;
    auto row = rows(window, *identity, frontmost);
    if (!row) continue;
    found.push_back(std::move(*row));
    if (found.size() >= maxLaunchWindowRows) break;
  }
  return found;
}

// The windows on screen now, by number; empty when the list cannot be had.
std::optional<std::set<std::uint32_t>> onScreenWindowNumbers(platform::Platform& platform) {
  const auto windows = platform.windowServer().onScreenWindows();
  if (!windows) return std::nullopt;
  std::set<std::uint32_t> numbers;
  for (const auto& window : *windows) {
    if (window.number) numbers.insert(*window.number);
  }
  return numbers;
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
  LaunchedApplication launched;
  launched.bundleId = record->bundleId;
  if (match->command) {
    // An entry's processes carry no bundle identifier; its program tells its running instance.
    // A bundle's identifier already names its other processes.
    launched.program = record->target;
    launched.windowsBefore = onScreenWindowNumbers(platform);
  }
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

  launched.pid = pid;
  if (const auto process = platform.workspace().runningApplication(pid);
      process && !process->isTerminated) {
    launched.started = process->launchDate;
  }

  const double deadline = platform.clock().systemUptime() + static_cast<double>(waitMs) / 1000.0;
  nlohmann::json windows = nlohmann::json::array();
  for (;;) {
    windows = windowPass(platform, launched, rows);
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
