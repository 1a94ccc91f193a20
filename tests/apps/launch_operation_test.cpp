// The "apps" and "launch" operations as the dispatcher runs them: the helper's own application
// folders (here in the scripted file tree) and window rows from the desktop's row builder.
#include <gtest/gtest.h>

#include "core/globals.h"
#include "helper/dispatcher.h"
#include "support/scripted_desktop.h"

namespace velmora {
namespace {

using nlohmann::json;

TEST(LaunchOperation, LaunchesAnAppOfTheApplicationsFolderAndReportsItsWindowRows) {
  installGlobals(1);
  testing::ScriptedDesktop desktop;
  desktop.permissions.accessibility = true;
  const std::string bundle = "/Applications/Viewer.app";
  desktop.files.addDirectory(bundle);
  desktop.files.addFile(bundle + "/Contents/MacOS/viewer", true);
  desktop.bundles[bundle] = {
      .infoDictionary = platform::InfoDictionary{{"CFBundleIdentifier", "com.example.viewer"},
                                                 {"CFBundleName", "Viewer"}},
      .executablePath = bundle + "/Contents/MacOS/viewer"};
  desktop.files.addDirectory(desktop.home + "/Applications/Tools");
  RequestToken token;

  const json apps = runOperation(desktop, "apps", json::object(), token);
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_EQ(apps[0]["source"], "applications");
  EXPECT_EQ(apps[0]["target"], bundle + "/Contents/MacOS/viewer");

  constexpr std::int32_t pid = 610;
  desktop.launchResult.value = pid;
  desktop.addApp(pid, {.bundleIdentifier = "com.example.viewer",
                       .localizedName = "Viewer",
                       .launchDate = 1700000000.5});
  desktop.addWindow({.number = 31, .pid = pid, .title = "Picture", .bounds = {10, 20, 640, 480}});
  desktop.frontmostPid = pid;

  const json result = runOperation(desktop, "launch", {{"app", apps[0]}, {"waitMs", 0}}, token);
  ASSERT_EQ(result["launched"], true) << result.dump();
  ASSERT_EQ(result["windows"].size(), 1u) << result.dump();
  const json& row = result["windows"][0];
  EXPECT_EQ(row["windowId"], "31");
  EXPECT_EQ(row["processId"], pid);
  EXPECT_EQ(row["title"], "Viewer — Picture");
  EXPECT_EQ(row["bounds"], (json{{"left", 10}, {"top", 20}, {"width", 640}, {"height", 480}}));
  EXPECT_EQ(desktop.launches.at(0).bundlePath, bundle);
}

// A launcher that starts the real program and waits for it: the window is the child's, and so is
// its row.
TEST(LaunchOperation, AWindowOfAProcessTheLaunchedOneStartedIsAnsweredWithThatProcesssRow) {
  installGlobals(1);
  testing::ScriptedDesktop desktop;
  desktop.permissions.accessibility = true;
  const std::string bundle = "/Applications/Suite.app";
  desktop.files.addDirectory(bundle);
  desktop.files.addFile(bundle + "/Contents/MacOS/launcher", true);
  desktop.bundles[bundle] = {
      .infoDictionary = platform::InfoDictionary{{"CFBundleIdentifier", "com.example.suite"},
                                                 {"CFBundleName", "Suite"}},
      .executablePath = bundle + "/Contents/MacOS/launcher"};
  RequestToken token;
  const json apps = runOperation(desktop, "apps", json::object(), token);
  ASSERT_EQ(apps.size(), 1u);

  constexpr std::int32_t launcher = 620;
  constexpr std::int32_t program = 621;
  desktop.launchResult.value = launcher;
  desktop.addApp(
      launcher,
      {.localizedName = "launcher", .launchDate = 1700000000.5, .parentProcessIdentifier = 1});
  desktop.addApp(program, {.localizedName = "suite.bin",
                           .launchDate = 1700000001.25,
                           .parentProcessIdentifier = launcher});
  desktop.onCall = [&](const std::string& call) {
    if (call.starts_with("workspace.openApplication")) {
      desktop.addWindow(
          {.number = 41, .pid = program, .title = "Untitled 1", .bounds = {0, 0, 800, 600}});
    }
  };

  const json result = runOperation(desktop, "launch", {{"app", apps[0]}, {"waitMs", 0}}, token);
  ASSERT_EQ(result["launched"], true) << result.dump();
  ASSERT_EQ(result["windows"].size(), 1u) << result.dump();
  const json& row = result["windows"][0];
  EXPECT_EQ(row["windowId"], "41");
  EXPECT_EQ(row["processId"], program);
  EXPECT_EQ(row["processStartTicks"], "1700000001250");
  EXPECT_EQ(row["title"], "suite.bin — Untitled 1");
}

}  // namespace
}  // namespace velmora
