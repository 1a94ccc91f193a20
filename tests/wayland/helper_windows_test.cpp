// The built helper on headless sway, as an unprivileged user with WAYLAND_DISPLAY set: it picks
// the Wayland backend, lists a Wayland client (foot) and an Xwayland one (xterm) with their own
// processes and places, focuses either (the toplevel's activated state and sway's focus follow),
// lists the output, and without sway's IPC refuses what needs a window's number.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <xcb/xcb.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "platform/wayland/connection/compositor_connection.h"
#include "platform/wayland/windows/sway_ipc.h"
#include "platform/wayland/windows/sway_tree.h"
#include "platform/wayland/windows/toplevel_list.h"
#include "support/sway_session.h"
#include "wayland/sway_reads.h"
#include "wayland/window_places.h"
#include "x11/helper_client.h"

namespace velmora::platform::wayland {
namespace {

using nlohmann::json;
using testing::ChildProcess;
using x11test::Helper;

class HelperOnSway : public ::testing::Test {
 protected:
  HelperOnSway() { sway_.exportEnvironment(); }

  std::unique_ptr<ChildProcess> foot(const std::string& title) {
    return std::make_unique<ChildProcess>(sway_.clientCommand("foot", {"--title", title}));
  }
  std::unique_ptr<ChildProcess> xterm(const std::string& title) {
    return std::make_unique<ChildProcess>(
        sway_.clientCommand("/usr/bin/env", {"DISPLAY=" + sway_.display(), "xterm", "-T", title}));
  }

  std::optional<SwayWindow> swayWindow(const std::string& title) {
    for (const auto& window : swayTree(sway_)) {
      if (window.title == title) return window;
    }
    return std::nullopt;
  }

  // The helper's rows by title, once every title is listed (a title holding its owner's name, so
  // that the row's is the window's own).
  std::map<std::string, json> rows(Helper& helper, const std::vector<std::string>& titles) {
    std::map<std::string, json> byTitle;
    EXPECT_TRUE(testing::eventually(
        [&] {
          byTitle.clear();
          const auto listed = helper.call("list", {{"limit", 64}});
          for (const auto& row : listed) byTitle[row.value("title", "")] = row;
          for (const auto& title : titles) {
            if (!byTitle.contains(title)) return false;
          }
          return true;
        },
        std::chrono::seconds(10)))
        << helper.last;
    return byTitle;
  }

  testing::SwaySession sway_{x11test::unprivilegedUid};
};

TEST_F(HelperOnSway, ListsAWaylandAndAnXwaylandWindowWithTheirOwnersAndPlaces) {
  const auto terminal = foot("foot window");
  const auto x = xterm("xterm window");
  Helper helper;
  helper.process().readLine();
  auto listed = rows(helper, {"foot window", "xterm window"});
  const auto footRow = listed["foot window"];
  const auto xRow = listed["xterm window"];

  EXPECT_EQ(footRow["processId"], terminal->pid()) << footRow;
  EXPECT_EQ(xRow["processId"], x->pid()) << xRow;
  const auto footWindow = swayWindow("foot window");
  const auto xWindow = swayWindow("xterm window");
  ASSERT_TRUE(footWindow && xWindow);
  EXPECT_EQ(footRow["windowId"], std::to_string(footWindow->id));
  EXPECT_EQ(xRow["windowId"], std::to_string(xWindow->id));

  // The xterm where its X server says it is, once sway has laid out both (a window just mapped
  // may be listed where sway is still moving it); both side by side on the one output, tiled.
  ASSERT_TRUE(xWindow->xwayland && xWindow->xWindow != 0);
  EXPECT_TRUE(testing::eventually([&] {
    listed = rows(helper, {"foot window", "xterm window"});
    return boundsOf(listed["xterm window"]) == xGeometry(sway_.display(), xWindow->xWindow);
  })) << listed["xterm window"];
  const auto a = boundsOf(listed["foot window"]), b = boundsOf(listed["xterm window"]);
  EXPECT_GT(a.width, 100);
  EXPECT_GT(a.height, 100);
  EXPECT_TRUE(a.x + a.width <= b.x || b.x + b.width <= a.x)
      << listed["foot window"] << listed["xterm window"];
  EXPECT_LE(std::max(a.x + a.width, b.x + b.width), 1280);
  // sway focuses the window mapped last.
  EXPECT_NE(listed["foot window"]["focused"], listed["xterm window"]["focused"]);
}

TEST_F(HelperOnSway, FocusMovesTheActivatedToplevelAndSwaysFocus) {
  const auto terminal = foot("foot first");
  const auto x = xterm("xterm second");
  Helper helper;
  helper.process().readLine();
  const auto listed = rows(helper, {"foot first", "xterm second"});

  // A toplevel list of the test's own, from the compositor itself.
  const auto connection = CompositorConnection::open(
      sway_.runtimeDirectory() + "/" + sway_.waylandDisplay(), std::chrono::seconds(5));
  ASSERT_TRUE(connection);
  ToplevelList toplevels(*connection, std::chrono::seconds(5));
  const auto activatedTitle = [&] {
    for (const auto& toplevel : toplevels.current()) {
      if (toplevel.activated) return toplevel.title;
    }
    return std::string();
  };

  for (const std::string title : {"foot first", "xterm second", "foot first"}) {
    SCOPED_TRACE(title);
    EXPECT_EQ(helper.call("focus", {{"expected", listed.at(title)}}), true) << helper.last;
    EXPECT_TRUE(testing::eventually([&] { return activatedTitle() == title; }));
    const auto window = swayWindow(title);
    EXPECT_TRUE(window && window->focused);
    const auto now = rows(helper, {"foot first", "xterm second"});
    EXPECT_EQ(now.at(title)["focused"], true);
    EXPECT_EQ(now.at(title == "foot first" ? "xterm second" : "foot first")["focused"], false);
  }
}

TEST_F(HelperOnSway, ListsTheOutputAsTheMainDisplay) {
  Helper helper;
  helper.process().readLine();
  const auto displays = helper.call("displays");
  ASSERT_EQ(displays.size(), 1u) << helper.last;
  const auto connection = CompositorConnection::open(
      sway_.runtimeDirectory() + "/" + sway_.waylandDisplay(), std::chrono::seconds(5));
  ASSERT_TRUE(connection);
  const auto output = connection->outputs().at(0);
  EXPECT_EQ(displays[0]["displayId"], std::to_string(output.globalName));
  EXPECT_EQ(displays[0]["isMain"], true);
  EXPECT_EQ(displays[0]["bounds"], (json{{"left", output.x},
                                         {"top", output.y},
                                         {"width", output.width},
                                         {"height", output.height}}));
  EXPECT_EQ(displays[0]["pixelWidth"], output.pixelWidth);
  EXPECT_EQ(displays[0]["pixelHeight"], output.pixelHeight);
}

// An output plugged in while the helper runs is a display of its own at once, beside the first
// (which stays the main one), and each is captured at its own pixel size.
TEST_F(HelperOnSway, AnOutputAddedIsADisplayOfItsOwnCapturedAtItsSize) {
  Helper helper;
  helper.process().readLine();
  ASSERT_EQ(helper.call("displays").size(), 1u) << helper.last;
  ASSERT_TRUE(swayCommand(sway_, "create_output")) << sway_.log();
  json displays;
  ASSERT_TRUE(testing::eventually([&] {
    displays = helper.call("displays");
    return displays.size() == 2;
  })) << helper.last;
  int mains = 0;
  for (const auto& display : displays) {
    SCOPED_TRACE(display.dump());
    const auto& b = display["bounds"];
    if (display["isMain"] == true) {
      ++mains;
      EXPECT_EQ(b["left"], 0);
      EXPECT_EQ(b["top"], 0);
    }
    const auto shot = helper.call("capture", {{"displayId", display["displayId"]}});
    ASSERT_TRUE(shot.is_object()) << helper.last;
    const auto image = x11test::decodedOf(shot);
    EXPECT_EQ(image.width, display["pixelWidth"].get<std::uint32_t>());
    EXPECT_EQ(image.height, display["pixelHeight"].get<std::uint32_t>());
  }
  EXPECT_EQ(mains, 1);
  const auto &a = displays[0]["bounds"], &b = displays[1]["bounds"];
  EXPECT_TRUE(a["left"].get<int>() + a["width"].get<int>() <= b["left"].get<int>() ||
              b["left"].get<int>() + b["width"].get<int>() <= a["left"].get<int>() ||
              a["top"].get<int>() + a["height"].get<int>() <= b["top"].get<int>() ||
              b["top"].get<int>() + b["height"].get<int>() <= a["top"].get<int>())
      << displays;
}

// A compositor without sway's IPC: no window is known by its number, so none is listed or
// focused (and nothing is guessed), while the displays are still there.
TEST_F(HelperOnSway, WithoutSwaysIpcNoWindowIsListedOrFocused) {
  const auto terminal = foot("foot window");
  json row;
  {
    Helper helper;
    helper.process().readLine();
    row = rows(helper, {"foot window"})["foot window"];
  }
  ::setenv("SWAYSOCK", (sway_.folder() / "no-such-socket").c_str(), 1);
  Helper helper;
  helper.process().readLine();
  EXPECT_EQ(helper.call("list", {{"limit", 64}}), json::array()) << helper.last;
  helper.call("focus", {{"expected", row}});
  EXPECT_EQ(helper.last.value("ok", true), false) << helper.last;
  EXPECT_EQ(helper.call("displays").size(), 1u) << helper.last;
}

}  // namespace
}  // namespace velmora::platform::wayland
