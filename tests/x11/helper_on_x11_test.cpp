// The built helper on a private Xvfb with openbox, run as an unprivileged user the way the host
// runs it, against our fixture clients and xeyes.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "support/child_process.h"
#include "support/process_start_ticks.h"
#include "support/x_session.h"
#include "x11/helper_client.h"

namespace velmora::x11test {
namespace {

using nlohmann::json;
using testing::ChildProcess;
using testing::eventually;
using testing::FixtureClient;
using testing::startTicksOf;
using testing::XSession;

json boundsOf(XSession& session, std::uint32_t window) {
  const auto g = session.frameGeometry(window).value();
  return json{{"left", g[0]}, {"top", g[1]}, {"width", g[2]}, {"height", g[3]}};
}

class HelperOnX11 : public ::testing::Test {
 protected:
  HelperOnX11() {
    helper_.process().readLine();  // the ready packet
  }
  XSession session_;
  Helper helper_;
};

TEST_F(HelperOnX11, SelfCheckGrantsBothPermissionsWhileADisplayAnswers) {
  ChildProcess check(
      testing::commandAsUser(VELMORA_HELPER_PATH, {"--self-check"}, unprivilegedUid));
  const auto packet = json::parse(check.readLine().value_or("{}"));
  EXPECT_EQ(packet["accessibilityGranted"], true);
  EXPECT_EQ(packet["screenRecordingGranted"], true);
  EXPECT_EQ(check.wait().status, 0);
}

TEST_F(HelperOnX11, IdentityAndDisplaysWithOneMonitorAndWithTwo) {
  const auto identity = helper_.call("identity");
  ASSERT_TRUE(identity.is_object()) << helper_.last;
  EXPECT_EQ(identity["uid"], ::geteuid() == 0 ? unprivilegedUid : ::geteuid());
  EXPECT_EQ(identity["accessibilityGranted"], true);
  EXPECT_EQ(identity["screenRecordingGranted"], true);

  auto displays = helper_.call("displays");
  ASSERT_EQ(displays.size(), 1u) << helper_.last;
  EXPECT_EQ(displays[0]["isMain"], true);
  EXPECT_EQ(displays[0]["bounds"],
            (json{{"left", 0}, {"top", 0}, {"width", 1280}, {"height", 800}}));
  EXPECT_EQ(displays[0]["pixelWidth"], 1280);

  ASSERT_TRUE(
      session_.run({"/usr/bin/xrandr", "--setmonitor", "left", "640/170x800/210+0+0", "screen"}));
  ASSERT_TRUE(
      session_.run({"/usr/bin/xrandr", "--setmonitor", "*right", "640/170x800/210+640+0", "none"}));
  displays = helper_.call("displays");
  ASSERT_EQ(displays.size(), 2u) << helper_.last;
  int mains = 0;
  for (const auto& display : displays) {
    EXPECT_EQ(display["bounds"]["width"], 640);
    if (display["isMain"] == true) {
      ++mains;
      EXPECT_EQ(display["bounds"]["left"], 640);
    }
  }
  EXPECT_EQ(mains, 1);
}

TEST_F(HelperOnX11, ListShowsApplicationWindowsWithTrueOwnersAndHidesTheRest) {
  auto& xeyes = session_.startProgram({"/usr/bin/xeyes"});
  // A window of the helper's parent (this test process, which setpriv becomes the parent of).
  xcb_connection_t* own = session_.connection();
  const xcb_window_t parentWindow = xcb_generate_id(own);
  xcb_create_window(own, XCB_COPY_FROM_PARENT, parentWindow, session_.root(), 0, 0, 120, 80, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
  xcb_change_property(own, XCB_PROP_MODE_REPLACE, parentWindow, XCB_ATOM_WM_NAME, XCB_ATOM_STRING,
                      8, 4, "Host");
  xcb_map_window(own, parentWindow);
  xcb_flush(own);
  ASSERT_TRUE(eventually([&] { return session_.isManaged(parentWindow); }));
  ASSERT_TRUE(eventually([&] {
    bool eyes = false;
    for (const auto& row : helper_.call("list", {{"limit", 256}}))
      eyes |= row["processId"] == xeyes.pid();
    return eyes;
  })) << helper_.last;

  auto& alpha = session_.startFixture({"--title", "Alpha", "--geometry", "300x200+40+50"});
  auto& forged = session_.startFixture({"--title", "Forged", "--pid", "forge=1"});
  auto& iconic = session_.startFixture({"--title", "Iconic", "--iconic"});
  auto& agent =
      session_.startFixture({"--title", "Authenticate"}, "polkit-gnome-authentication-agent-1");
  auto& beta = session_.startFixture({"--title", "Beta", "--geometry", "250x150+500+300"});
  json rows;
  ASSERT_TRUE(eventually([&] {
    rows = helper_.call("list", {{"limit", 256}});
    bool eyes = false;
    for (const auto& row : rows) eyes |= row["processId"] == xeyes.pid();
    return eyes && !rowFor(rows, beta.window).is_null();
  })) << helper_.last;
  ASSERT_TRUE(eventually([&] { return session_.activeWindow() == beta.window; }));
  rows = helper_.call("list", {{"limit", 256}});

  struct Case {
    FixtureClient* fixture;
    const char* title;
    bool focused;
  };
  for (const auto& c : {Case{&alpha, "fixture_window \u2014 Alpha", false},
                        Case{&forged, "fixture_window \u2014 Forged", false},
                        Case{&beta, "fixture_window \u2014 Beta", true}}) {
    SCOPED_TRACE(c.title);
    const auto row = rowFor(rows, c.fixture->window);
    ASSERT_TRUE(row.is_object()) << rows;
    EXPECT_EQ(row["processId"], c.fixture->pid());
    EXPECT_EQ(row["processStartTicks"], startTicksOf(c.fixture->pid()));
    EXPECT_EQ(row["title"], c.title);
    EXPECT_EQ(row["focused"], c.focused);
    EXPECT_EQ(row["enabled"], true);
    EXPECT_EQ(row["bounds"], boundsOf(session_, c.fixture->window));
    EXPECT_EQ(row["identity"]["uid"], ::geteuid() == 0 ? unprivilegedUid : ::geteuid());
  }
  // The frame is part of the bounds: larger than the 300x200 the client asked for.
  EXPECT_GT(rowFor(rows, alpha.window)["bounds"]["width"].get<int>(), 300);
  for (const auto& row : rows) {
    if (row["processId"] == xeyes.pid()) {
      EXPECT_EQ(row["title"], "xeyes");
    }
    EXPECT_NE(row["processId"], ::getpid()) << "the helper's parent's window is listed";
    EXPECT_NE(row["processId"], agent.pid()) << "a polkit agent's window is listed";
    EXPECT_NE(row["windowId"], std::to_string(iconic.window)) << "a minimized window is listed";
  }
  // Front to back: Beta was mapped last.
  EXPECT_EQ(rows[0]["windowId"], std::to_string(beta.window));
  EXPECT_EQ(helper_.call("list", {{"limit", 1}}).size(), 1u);
}

TEST_F(HelperOnX11, ObserveFollowsTheWindowAndFocusMakesItActive) {
  auto& alpha = session_.startFixture({"--title", "Alpha", "--geometry", "300x200+40+50"});
  auto& beta = session_.startFixture({"--title", "Beta", "--geometry", "250x150+500+300"});
  ASSERT_TRUE(eventually([&] { return session_.activeWindow() == beta.window; }));
  const auto rows = helper_.call("list", {{"limit", 256}});
  auto alphaRow = rowFor(rows, alpha.window);
  ASSERT_TRUE(alphaRow.is_object()) << helper_.last;

  EXPECT_EQ(helper_.call("observe", {{"expected", alphaRow}}), alphaRow);

  EXPECT_EQ(helper_.call("focus", {{"expected", alphaRow}}), true) << helper_.last;
  EXPECT_EQ(session_.activeWindow(), alpha.window);
  alphaRow["focused"] = true;
  EXPECT_EQ(helper_.call("observe", {{"expected", alphaRow}}), alphaRow);

  ASSERT_TRUE(
      session_.run({"/usr/bin/xdotool", "windowmove", std::to_string(alpha.window), "420", "330"}));
  json moved;
  ASSERT_TRUE(eventually([&] {
    moved = helper_.call("observe", {{"expected", alphaRow}});
    return moved.is_object() && moved["bounds"] != alphaRow["bounds"];
  })) << helper_.last;
  EXPECT_EQ(moved["bounds"], boundsOf(session_, alpha.window));

  ASSERT_TRUE(session_.run({"/usr/bin/xdotool", "windowclose", std::to_string(alpha.window)}));
  EXPECT_TRUE(eventually([&] {
    return helper_.call("observe", {{"expected", alphaRow}}).is_null();
  }));
  EXPECT_TRUE(helper_.last["ok"] == true) << helper_.last;
}

TEST_F(HelperOnX11, AProtectedWindowIsNeverFocused) {
  auto& agent = session_.startFixture({"--title", "Authenticate"}, "pinentry-gnome3");
  auto& ordinary = session_.startFixture({"--title", "Ordinary"});
  ASSERT_TRUE(eventually([&] { return session_.activeWindow() == ordinary.window; }));
  const auto identity = helper_.call("identity");
  const json forgedRow = {{"windowId", std::to_string(agent.window)},
                          {"processId", agent.pid()},
                          {"processStartTicks", startTicksOf(agent.pid())},
                          {"identity", identity}};
  // The same hand-made row of an ordinary window passes: only the classification stops it.
  json ordinaryRow = forgedRow;
  ordinaryRow["windowId"] = std::to_string(ordinary.window);
  ordinaryRow["processId"] = ordinary.pid();
  ordinaryRow["processStartTicks"] = startTicksOf(ordinary.pid());
  EXPECT_TRUE(helper_.call("observe", {{"expected", ordinaryRow}}).is_object()) << helper_.last;

  helper_.call("focus", {{"expected", forgedRow}});
  EXPECT_EQ(helper_.last["error"], "operation_failed") << helper_.last;
  EXPECT_TRUE(helper_.call("observe", {{"expected", forgedRow}}).is_null());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(session_.activeWindow(), ordinary.window);
}

TEST_F(HelperOnX11, AServerThatDiesFailsRequestsAndANewOneIsUsed) {
  auto& fixture = session_.startFixture({"--title", "Before"});
  ASSERT_FALSE(rowFor(helper_.call("list", {{"limit", 256}}), fixture.window).is_null())
      << helper_.last;

  // Requests in flight while the server goes away are all answered.
  for (int i = 0; i < 5; ++i) helper_.send("list", {{"limit", 256}});
  session_.killServer();
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(helper_.answer().contains("id"));

  helper_.call("list", {{"limit", 256}});
  EXPECT_EQ(helper_.last["error"], "permission_accessibility_required") << helper_.last;
  EXPECT_EQ(helper_.call("identity")["accessibilityGranted"], false);
  EXPECT_EQ(helper_.call("displays"), json::array()) << helper_.last;

  session_.restartServer();
  auto& after = session_.startFixture({"--title", "After"});
  json rows;
  EXPECT_TRUE(eventually([&] {
    rows = helper_.call("list", {{"limit", 256}});
    return !rowFor(rows, after.window).is_null();
  })) << helper_.last;
  EXPECT_EQ(helper_.call("identity")["accessibilityGranted"], true);
}

// Nothing else talks to the server meanwhile: the permissions must still follow it.
TEST_F(HelperOnX11, ThePermissionsFollowAServerThatDiesWhileTheHelperIsIdle) {
  EXPECT_EQ(helper_.call("identity")["screenRecordingGranted"], true) << helper_.last;
  session_.killServer();
  const json lost = helper_.call("identity");
  EXPECT_EQ(lost["accessibilityGranted"], false) << lost;
  EXPECT_EQ(lost["screenRecordingGranted"], false) << lost;
  session_.restartServer();
  EXPECT_TRUE(eventually([&] { return helper_.call("identity")["accessibilityGranted"] == true; }))
      << helper_.last;
}

// An application bundle in the user's ~/Applications whose executable is the fixture client.
class AppsOnX11 : public ::testing::Test {
 protected:
  AppsOnX11() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmora-home-XXXXXX").string();
    home_ = ::mkdtemp(pattern.data());
    const auto bundle = std::filesystem::path(home_) / "Applications" / "Launch Fixture.app";
    std::filesystem::create_directories(bundle / "Contents" / "MacOS");
    std::ofstream(bundle / "Contents" / "Info.plist") << R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
<key>CFBundleIdentifier</key><string>com.example.launchfixture</string>
<key>CFBundleName</key><string>Launch Fixture</string>
<key>CFBundleExecutable</key><string>launch-fixture</string>
</dict></plist>
)";
    std::filesystem::copy_file(VELMORA_FIXTURE_WINDOW_PATH,
                               bundle / "Contents" / "MacOS" / "launch-fixture");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home_)) {
      std::filesystem::permissions(
          entry.path(), entry.is_directory() || entry.path().filename() == "launch-fixture"
                            ? std::filesystem::perms(0755)
                            : std::filesystem::perms(0644));
    }
    std::filesystem::permissions(home_, std::filesystem::perms(0755));
    ::setenv("HOME", home_.c_str(), 1);
  }
  ~AppsOnX11() override {
    for (const int pid : launched_) ::kill(pid, SIGKILL);
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
  }
  XSession session_;
  std::string home_;
  std::vector<int> launched_;
};

TEST_F(AppsOnX11, LaunchingAFixtureBundleAnswersWithItsWindowRow) {
  Helper helper;
  ASSERT_EQ(helper.process().readLine(), R"({"ready":true})") << helper.process().errorOutput();
  const auto apps = helper.call("apps");
  json record;
  for (const auto& app : apps) {
    if (app.value("bundleId", "") == "com.example.launchfixture") record = app;
  }
  ASSERT_TRUE(record.is_object()) << helper.last;

  const auto result = launchTracked(helper, record, launched_);
  ASSERT_TRUE(result.is_object()) << helper.last;
  EXPECT_EQ(result["launched"], true) << result;
  ASSERT_EQ(result["windows"].size(), 1u) << result;
  const auto& row = result["windows"][0];
  EXPECT_EQ(row["title"], "launch-fixture");
  EXPECT_EQ(row["processStartTicks"], startTicksOf(row["processId"].get<int>()));
  const auto window = static_cast<std::uint32_t>(std::stoul(row["windowId"].get<std::string>()));
  EXPECT_EQ(row["bounds"], boundsOf(session_, window));
  // The same window, still where it was; the manager may give a new window the focus after the
  // launch has answered, so the focus is not compared.
  auto observed = helper.call("observe", {{"expected", row}});
  ASSERT_TRUE(observed.is_object()) << helper.last;
  auto expected = row;
  observed.erase("focused");
  expected.erase("focused");
  EXPECT_EQ(observed, expected);
}

TEST(HelperWithoutDisplay, StartsAndAnswersWithNothingGranted) {
  for (const char* display : {"", ":4242"}) {  // none named, and one where nothing answers
    SCOPED_TRACE(display);
    if (*display) {
      ::setenv("DISPLAY", display, 1);
    } else {
      ::unsetenv("DISPLAY");
    }
    ChildProcess check(
        testing::commandAsUser(VELMORA_HELPER_PATH, {"--self-check"}, unprivilegedUid));
    const auto packet = json::parse(check.readLine().value_or("{}"));
    EXPECT_EQ(packet["accessibilityGranted"], false);
    EXPECT_EQ(packet["screenRecordingGranted"], false);
    check.wait();

    Helper helper;
    helper.process().readLine();
    EXPECT_EQ(helper.call("identity")["accessibilityGranted"], false) << helper.last;
    EXPECT_EQ(helper.call("displays"), json::array()) << helper.last;
    helper.call("list", {{"limit", 5}});
    EXPECT_EQ(helper.last["error"], "permission_accessibility_required");
  }
}

}  // namespace
}  // namespace velmora::x11test
