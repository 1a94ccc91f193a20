#include "apps/app_launch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "apps/app_enumeration.h"
#include "apps/bundle_catalogue.h"
#include "apps/desktop_entry_catalogue.h"
#include "core/globals.h"
#include "core/helper_error.h"
#include "platform/linux/application_launcher.h"
#include "support/bundle_fixtures.h"

namespace velmora {
namespace {

using nlohmann::json;
using testing::BundleSpec;
using testing::plistString;

constexpr std::int32_t launchedPid = 4242;

// A row that names its window, enough to see which windows were taken and in which order.
std::optional<json> numberRow(const platform::WindowEntry& window, const json& identity,
                              std::optional<std::int32_t> frontmost) {
  if (!window.number) return std::nullopt;
  return json{{"windowId", std::to_string(*window.number)},
              {"uid", identity["uid"]},
              {"frontmost", frontmost ? json(*frontmost) : json(nullptr)}};
}

platform::WindowEntry windowOf(std::uint32_t number, std::optional<std::int32_t> owner) {
  platform::WindowEntry entry;
  entry.number = number;
  entry.ownerPid = owner;
  return entry;
}

class AppLaunch : public ::testing::Test {
 protected:
  void SetUp() override {
    installGlobals(1);
    BundleSpec spec;
    spec.info = {{"CFBundleIdentifier", plistString("com.example.app")},
                 {"CFBundleName", plistString("Caf\u00e9")},
                 {"CFBundleExecutable", plistString("example")},
                 {"NSHumanReadableCopyright", plistString("Example Corp.")}};
    testing::writeBundle(dir / "Applications/Example.app", spec);
    desktop.launchResult.value = launchedPid;
    record = enumerate().at(0).json();
  }

  std::vector<InstalledAppRecord> enumerate() { return enumerateInstalledApps(desktop, catalogue); }

  // The operation's answer, or its error's wire code.
  json run(const json& args) {
    try {
      return launchInstalledApp(desktop, args, token, catalogue, numberRow);
    } catch (HelperError error) {
      return std::string(wireCode(error));
    }
  }

  json withWait(json app, json waitMs = 0) { return {{"app", std::move(app)}, {"waitMs", waitMs}}; }

  testing::TempDir dir;
  testing::FixtureDesktop desktop;
  BundleCatalogue catalogue{desktop.posix, {{dir / "Applications", "applications"}}};
  RequestToken token;
  json record;
};

const json launchFailed = {{"launched", false}, {"reason", "launch_failed"}};
const json unavailable = {{"launched", false}, {"reason", "unavailable"}};
const json launchedNoWindows = {{"launched", true}, {"windows", json::array()}};

TEST_F(AppLaunch, ArgumentsAreCheckedInOrderWaitBeforeAvailabilityBeforeEnvironment) {
  json changedName = record;
  changedName["name"] = "Other";
  json changedFingerprint = record;
  changedFingerprint["launchSha256"] = std::string(64, '0');
  json noPublisher = record;
  noPublisher.erase("publisher");
  json numericPublisher = record;
  numericPublisher["publisher"] = 5;
  json decomposedName = record;
  decomposedName["name"] = "Cafe\u0301";  // canonically the same name
  json extraKey = record;
  extraKey["extra"] = true;

  const std::pair<json, json> cases[] = {
      {json::object(), "invalid_request"},
      {{{"waitMs", 0}}, "invalid_request"},
      {{{"app", "Example"}, {"waitMs", 0}}, "invalid_request"},
      {withWait(json::object()), "invalid_request"},
      {withWait(noPublisher), "invalid_request"},
      {withWait(numericPublisher), "invalid_request"},
      {{{"app", record}}, "invalid_request"},
      {withWait(record, 20001), "invalid_request"},
      {withWait(record, -1), "invalid_request"},
      {withWait(record, 1.5), "invalid_request"},
      {withWait(record, true), "invalid_request"},
      {withWait(record, "0"), "invalid_request"},
      {withWait(changedName, 20001), "invalid_request"},  // the wait is read first
      {withWait(changedName), unavailable},
      {withWait(changedFingerprint), unavailable},
      {{{"app", changedName}, {"waitMs", 0}, {"environment", json::object()}}, unavailable},
      {withWait(record, 20000), launchedNoWindows},
      {withWait(decomposedName), launchedNoWindows},
      {withWait(extraKey), launchedNoWindows},
  };
  for (const auto& [args, expected] : cases) {
    SCOPED_TRACE(args.dump());
    EXPECT_EQ(run(args), expected);
  }
}

TEST_F(AppLaunch, ARecordOfABundleThatWasRenamedIsUnavailable) {
  std::filesystem::rename(dir / "Applications/Example.app", dir / "Applications/Renamed.app");
  EXPECT_EQ(run(withWait(record)), unavailable);
  EXPECT_TRUE(desktop.launches.empty());
}

TEST_F(AppLaunch, NoIdentityIsAnOperationFailure) {
  desktop.uid = 0;
  EXPECT_EQ(run(withWait(record)), "operation_failed");
}

TEST_F(AppLaunch, EnvironmentLimits) {
  const std::string nul("a\0b", 3);
  json many = json::object();
  for (int i = 0; i < 1024; ++i) {
    std::string name = std::to_string(i);
    name.insert(0, 1, 'V');
    many[name] = "x";
  }
  json tooMany = many;
  tooMany["V1024"] = "x";
  std::string accents;
  for (int i = 0; i < 32767; ++i) accents += "\u00e9";

  const std::pair<json, bool> cases[] = {
      {json::object(), false},
      {{{"NAME", "value"}}, true},
      {{{"NAME", std::string(32767, 'v')}}, true},
      {{{"NAME", accents}}, true},  // characters, not bytes
      {{{"NAME", std::string(32768, 'v')}}, false},
      {{{"NAME", nul}}, false},
      {{{"NAME", 5}}, false},
      {{{"NAME", nullptr}}, false},
      {{{std::string(255, 'N'), "v"}}, true},
      {{{std::string(256, 'N'), "v"}}, false},
      {{{"", "v"}}, false},
      {{{"A=B", "v"}}, false},
      {{{nul, "v"}}, false},
      {{{"LD_PRELOAD", "/tmp/x.so"}}, false},
      {{{"LD_LIBRARY_PATH", "/tmp"}}, false},
      {{{"DYLD_INSERT_LIBRARIES", "/tmp/x.dylib"}}, false},
      {{{"OK", "v"}, {"LD_AUDIT", "x"}}, false},
      {{{"XLD_PRELOAD", "v"}}, true},  // only the prefix matters
      {many, true},
      {tooMany, false},
  };
  for (const auto& [environment, accepted] : cases) {
    SCOPED_TRACE(environment.dump().substr(0, 80));
    desktop.launches.clear();
    json args = withWait(record);
    args["environment"] = environment;
    EXPECT_EQ(run(args), accepted ? launchedNoWindows : launchFailed);
    ASSERT_EQ(desktop.launches.size(), accepted ? 1u : 0u);
    if (accepted) {
      std::map<std::string, std::string> expected;
      for (const auto& [name, value] : environment.items()) expected[name] = value;
      EXPECT_EQ(desktop.launches[0].configuration.environment, expected);
    }
  }
}

TEST_F(AppLaunch, AnEnvironmentThatIsNoObjectIsIgnored) {
  for (const json& environment : {json("A=B"), json::array({"A"}), json(7), json(nullptr)}) {
    SCOPED_TRACE(environment.dump());
    desktop.launches.clear();
    json args = withWait(record);
    args["environment"] = environment;
    EXPECT_EQ(run(args), launchedNoWindows);
    ASSERT_EQ(desktop.launches.size(), 1u);
    EXPECT_TRUE(desktop.launches[0].configuration.environment.empty());
  }
}

TEST_F(AppLaunch, OpensTheBundleFolderActivatedWithoutPromptsOrRecents) {
  EXPECT_EQ(run(withWait(record)), launchedNoWindows);
  ASSERT_EQ(desktop.launches.size(), 1u);
  const auto& launch = desktop.launches[0];
  EXPECT_EQ(launch.bundlePath, record["path"]);
  EXPECT_TRUE(launch.configuration.activates);
  EXPECT_FALSE(launch.configuration.promptsUserIfNeeded);
  EXPECT_FALSE(launch.configuration.addsToRecentItems);
}

TEST_F(AppLaunch, LaunchFailuresAndCancellation) {
  // A platform error, and a completion with neither application nor error.
  desktop.launchResult = {.error = testing::platformError("cannot open")};
  EXPECT_EQ(run(withWait(record)), launchFailed);
  desktop.launchResult = {};
  EXPECT_EQ(run(withWait(record)), launchFailed);

  // A launch that never completes times out after 15 seconds of the clock.
  desktop.launchResult = {.value = launchedPid, .delivery = testing::Delivery::never};
  desktop.time.setAutoAdvance(1.0);
  const double before = desktop.time.now();
  EXPECT_EQ(run(withWait(record)), launchFailed);
  EXPECT_GE(desktop.time.now() - before, launchTimeoutSeconds);
  desktop.time.setAutoAdvance(0);

  // Cancelled while the launch is under way.
  desktop.onCall = [this](const std::string& call) {
    if (call.starts_with("workspace.openApplication")) token.cancel();
  };
  EXPECT_EQ(run(withWait(record)), "canceled");
  desktop.onCall = nullptr;
  desktop.releaseHeld();
}

TEST_F(AppLaunch, CancelledBeforeTheLaunchStartsNothing) {
  token.cancel();
  EXPECT_EQ(run(withWait(record)), "canceled");
  EXPECT_TRUE(desktop.launches.empty());
}

TEST_F(AppLaunch, ReportsWindowsOfTheProcessAndOfOthersWithItsBundle) {
  desktop.apps[77].bundleIdentifier = "com.example.app";
  desktop.apps[88].bundleIdentifier = "com.example.other";
  desktop.apps[89] = {};  // no bundle identifier
  desktop.frontmostPid = 77;
  desktop.windows = {windowOf(1, launchedPid),
                     windowOf(2, 77),
                     windowOf(3, 88),
                     windowOf(4, std::nullopt),
                     windowOf(5, 99),
                     windowOf(6, 89),
                     {},
                     windowOf(7, launchedPid)};
  desktop.windows[6].ownerPid = launchedPid;  // no number: the row builder declines it
  const json result = run(withWait(record, 1000));
  ASSERT_EQ(result["launched"], true);
  std::vector<std::string> ids;
  for (const auto& row : result["windows"]) ids.push_back(row["windowId"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"1", "2", "7"}));
  EXPECT_EQ(result["windows"][0]["frontmost"], 77);
  EXPECT_EQ(result["windows"][0]["uid"], desktop.uid);
}

// A process as the workspace shows it: its parent, its start (seconds since 1970) and its program.
platform::RunningApplication processOf(std::optional<std::int32_t> parent, double started,
                                       std::optional<std::string> executable = "/usr/bin/other") {
  platform::RunningApplication app;
  app.parentProcessIdentifier = parent;
  app.launchDate = started;
  app.executablePath = std::move(executable);
  return app;
}

std::vector<std::string> windowIds(const json& result) {
  std::vector<std::string> ids;
  for (const auto& row : result.value("windows", json::array())) ids.push_back(row["windowId"]);
  return ids;
}

// A desktop entry of its own, whose program is a launcher script.
class EntryLaunch : public AppLaunch {
 protected:
  void SetUp() override {
    AppLaunch::SetUp();
    std::filesystem::create_directories(dir / "data/applications");
    std::filesystem::create_directories(dir / "bin");
    std::ofstream(dir / "bin/suite") << "#!/bin/sh\n";
    std::filesystem::permissions(dir / "bin/suite", std::filesystem::perms(0755));
    std::ofstream(dir / "data/applications/suite.desktop")
        << "[Desktop Entry]\nType=Application\nName=Suite\nExec=" << dir / "bin/suite"
        << " --writer\n";
    entry = enumerateInstalledApps(desktop, entries).at(0).json();
    desktop.apps[launchedPid] = processOf(1, 100, "/bin/sh");
  }
  json runEntry(json args) { return launchInstalledApp(desktop, args, token, entries, numberRow); }

  DesktopEntryCatalogue entries{desktop.posix,
                                {.dataHome = dir / "data",
                                 .dataDirs = {},
                                 .currentDesktops = {},
                                 .languages = {},
                                 .searchPath = {}}};
  json entry;
};

// Applications whose windows another process opens: a launcher whose child (or grandchild) owns
// the window, and one whose running instance opens the window for it. Windows of processes
// merely started meanwhile, and of processes whose pids only look like the launched one's
// family, are not the application's.
TEST_F(EntryLaunch, TakesWindowsOfTheLaunchedProcessesDescendantsAndNewWindowsOfItsProgram) {
  const std::string program = entry["target"];
  ASSERT_EQ(program, dir / "bin/suite");
  struct Owner {
    std::int32_t pid;
    platform::RunningApplication process;
    std::uint32_t window;
    bool taken;
    const char* what;
  };
  const Owner owners[] = {
      {501, processOf(launchedPid, 101), 11, true, "the launched process's child"},
      {502, processOf(501, 102), 12, true, "its grandchild"},
      {503, processOf(1, 103), 13, false, "a process started meanwhile by another"},
      {504, processOf(505, 104), 14, false, "a child of a pid given again after it started"},
      {505, processOf(launchedPid, 110), 0, false, "(the newer process with 504's parent pid)"},
      {506, processOf(507, 105), 15, false, "two processes naming each other as parent"},
      {507, processOf(506, 105), 0, false, "(the other one)"},
      {508, processOf(std::nullopt, 106), 16, false, "a process whose parent is not known"},
      {509, processOf(launchedPid, 90), 17, false, "a process older than the launched one"},
      {510, processOf(1, 50, program), 21, true, "a new window of the entry's program"},
      {511, processOf(1, 50), 22, false, "a new window of another program"},
      {512, processOf(1, 50, std::nullopt), 23, false, "a new window of an unreadable program"},
  };
  for (const auto& owner : owners) desktop.apps[owner.pid] = owner.process;
  // The program's window from before the launch is not the launched one's.
  desktop.windows = {windowOf(20, 510)};
  desktop.onCall = [&](const std::string& call) {
    if (!call.starts_with("workspace.openApplication")) return;
    for (const auto& owner : owners) {
      if (owner.window != 0) desktop.windows.push_back(windowOf(owner.window, owner.pid));
    }
  };
  const json result = runEntry(withWait(entry));
  std::vector<std::string> expected;
  for (const auto& owner : owners) {
    SCOPED_TRACE(owner.what);
    const auto ids = windowIds(result);
    const bool taken = std::find(ids.begin(), ids.end(), std::to_string(owner.window)) != ids.end();
    if (owner.window != 0) {
      EXPECT_EQ(taken, owner.taken) << result;
    }
    if (owner.taken) expected.push_back(std::to_string(owner.window));
  }
  EXPECT_EQ(windowIds(result), expected);
}

TEST_F(EntryLaunch, WithoutTheWindowListOfTheLaunchsStartNoWindowIsNewForTheProgram) {
  desktop.apps[501] = processOf(launchedPid, 101);
  desktop.apps[510] = processOf(1, 50, entry["target"].get<std::string>());
  desktop.windows = {windowOf(21, 510), windowOf(11, 501)};
  desktop.failCall("windowServer.onScreenWindows", 1);
  EXPECT_EQ(windowIds(runEntry(withWait(entry))), std::vector<std::string>{"11"});
}

TEST_F(AppLaunch, APidGivenAgainIsNeitherTheLaunchedProcessNorItsParent) {
  desktop.apps[launchedPid] = processOf(1, 100);
  desktop.apps[601] = processOf(launchedPid, 151);
  desktop.onCall = [&](const std::string& call) {
    // Once the launch is done, its process ends and another one gets its pid.
    if (call == "windowServer.onScreenWindows" && desktop.called("workspace.openApplication")) {
      desktop.apps[launchedPid] = processOf(1, 150);
      desktop.windows = {windowOf(31, launchedPid), windowOf(32, 601)};
    }
  };
  EXPECT_EQ(run(withWait(record)), launchedNoWindows);
}

TEST_F(AppLaunch, AtMostSixteenRowsInWindowServerOrder) {
  for (std::uint32_t i = 1; i <= 20; ++i) desktop.windows.push_back(windowOf(i, launchedPid));
  const json result = run(withWait(record));
  ASSERT_EQ(result["windows"].size(), maxLaunchWindowRows);
  EXPECT_EQ(result["windows"][0]["windowId"], "1");
  EXPECT_EQ(result["windows"][15]["windowId"], "16");
}

TEST_F(AppLaunch, WaitsInQuarterSecondPassesUntilAWindowOrTheDeadline) {
  // No window: passes at 0, 0.25, 0.5, 0.75 and 1.0 seconds, then the deadline.
  EXPECT_EQ(run(withWait(record, 1000)), launchedNoWindows);
  EXPECT_EQ(desktop.callCount("windowServer.onScreenWindows"), 5u);
  const auto sleeps = desktop.time.sleeps();
  EXPECT_EQ(sleeps.size(), 4u);
  for (const auto pause : sleeps) EXPECT_EQ(pause, std::chrono::microseconds(250000));

  // With a wait of 0, exactly one pass.
  desktop.calls.clear();
  EXPECT_EQ(run(withWait(record, 0)), launchedNoWindows);
  EXPECT_EQ(desktop.callCount("windowServer.onScreenWindows"), 1u);

  // A window that shows up on the third pass ends the wait there.
  desktop.calls.clear();
  int passes = 0;
  desktop.onCall = [&](const std::string& call) {
    if (call == "windowServer.onScreenWindows" && ++passes == 3) {
      desktop.windows = {windowOf(9, launchedPid)};
    }
  };
  const json late = run(withWait(record, 20000));
  EXPECT_EQ(late["windows"].size(), 1u);
  EXPECT_EQ(passes, 3);
}

TEST_F(AppLaunch, CancellationDuringTheWaitStillReportsTheLaunch) {
  desktop.onCall = [this](const std::string& call) {
    if (call == "windowServer.onScreenWindows") token.cancel();
  };
  EXPECT_EQ(run(withWait(record, 20000)), launchedNoWindows);
  EXPECT_EQ(desktop.callCount("windowServer.onScreenWindows"), 1u);
}

TEST_F(AppLaunch, PassesWithoutAnIdentityFindNoWindows) {
  desktop.windows = {windowOf(1, launchedPid)};
  desktop.onCall = [this](const std::string& call) {
    if (call.starts_with("workspace.openApplication")) {
      desktop.session = platform::SessionDictionary{desktop.uid + 1, true};
    }
  };
  EXPECT_EQ(run(withWait(record, 500)), launchedNoWindows);
  EXPECT_FALSE(desktop.called("windowServer.onScreenWindows"));
}

// The workspace of a Linux desktop: the bundle's executable really runs.
class SpawningDesktop : public testing::FixtureDesktop {
 public:
  class Launcher final : public platform::Workspace {
   public:
    explicit Launcher(SpawningDesktop& desktop) : d_(desktop) {}
    std::optional<std::int32_t> frontmostApplicationPid() override { return std::nullopt; }
    std::optional<platform::RunningApplication> runningApplication(std::int32_t) override {
      return std::nullopt;
    }
    void activateIgnoringOtherApps(std::int32_t, std::uint32_t) override {}
    void openApplication(const std::string& bundlePath,
                         const platform::OpenConfiguration& configuration,
                         platform::Completion<std::int32_t> completion) override {
      platform::linux_os::openApplicationBundle(d_.posix, bundlePath, configuration,
                                                std::move(completion));
    }
    double doubleClickInterval() override { return 0.5; }

   private:
    SpawningDesktop& d_;
  };
  platform::Workspace& workspace() override { return launcher; }
  Launcher launcher{*this};
};

TEST(AppLaunchOnLinux, TheLaunchedExecutableGetsTheRequestedEnvironment) {
  installGlobals(1);
  testing::TempDir dir;
  std::ifstream probe(VELMORA_LAUNCH_PROBE, std::ios::binary);
  std::stringstream probeBytes;
  probeBytes << probe.rdbuf();
  BundleSpec spec;
  spec.info = {{"CFBundleIdentifier", plistString("com.example.probe")},
               {"CFBundleName", plistString("Probe")},
               {"CFBundleExecutable", plistString("probe")}};
  spec.executableName = "probe";
  spec.executableContents = probeBytes.str();
  testing::writeBundle(dir / "Applications/Probe.app", spec);

  SpawningDesktop desktop;
  const BundleCatalogue catalogue(desktop.posix, {{dir / "Applications", "applications"}});
  const json record = enumerateInstalledApps(desktop, catalogue).at(0).json();
  const std::string report = dir / "report.txt";
  RequestToken token;
  const json result = launchInstalledApp(
      desktop,
      {{"app", record},
       {"waitMs", 0},
       {"environment", {{"PROBE_REPORT", report}, {"VELMORA_GREETING", "hello, world"}}}},
      token, catalogue, numberRow);
  EXPECT_EQ(result, launchedNoWindows);

  std::string text;
  for (int i = 0; i < 1000 && !std::filesystem::exists(report); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::ifstream in(report);
  std::stringstream content;
  content << in.rdbuf();
  text = content.str();
  EXPECT_NE(text.find("env VELMORA_GREETING=hello, world\n"), std::string::npos) << text;
  EXPECT_NE(text.find("env PROBE_REPORT=" + report + "\n"), std::string::npos) << text;

  // An executable that cannot start is a failed launch, not a launched application.
  spec.executableContents = "#!/nonexistent/interpreter\n";
  spec.info[0].second = plistString("com.example.broken");
  spec.info[1].second = plistString("Broken");
  testing::writeBundle(dir / "Applications/Broken.app", spec);
  json broken;
  for (const auto& candidate : enumerateInstalledApps(desktop, catalogue)) {
    if (candidate.name == "Broken") broken = candidate.json();
  }
  ASSERT_FALSE(broken.is_null());
  EXPECT_EQ(
      launchInstalledApp(desktop, {{"app", broken}, {"waitMs", 0}}, token, catalogue, numberRow),
      launchFailed);
}

}  // namespace
}  // namespace velmora
