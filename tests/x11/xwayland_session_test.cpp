// The built helper in a Wayland session whose compositor it cannot drive itself (GNOME's or
// KDE's offer an unprivileged client no window list, capture or input): it reaches the desktop
// through Xwayland's DISPLAY. Played here by headless sway with Xwayland, and a WAYLAND_DISPLAY
// at which no compositor answers, so that the helper falls back to Xwayland as it does there.
// Xwayland's clients see one another but never the screen the compositor draws: a capture must
// be refused, never answered with a black image.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/sway_session.h"
#include "support/x_session.h"
#include "x11/helper_client.h"

namespace velmora::x11test {
namespace {

using nlohmann::json;
using testing::ChildProcess;

class HelperUnderXwayland : public ::testing::Test {
 protected:
  HelperUnderXwayland() {
    ::setenv("DISPLAY", sway_.display().c_str(), 1);
    ::setenv("WAYLAND_DISPLAY", "wayland-no-compositor", 1);
    ::setenv("XDG_RUNTIME_DIR", sway_.runtimeDirectory().c_str(), 1);
  }
  // An X client of Xwayland, mapped; its window number.
  std::uint32_t startXClient() {
    fixture_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{VELMORA_FIXTURE_WINDOW_PATH, "--title", "x client"});
    const auto first = fixture_->readLine();
    EXPECT_TRUE(first && first->rfind("window ", 0) == 0) << sway_.log();
    if (!first || first->rfind("window ", 0) != 0) return 0;
    return static_cast<std::uint32_t>(std::stoul(first->substr(7)));
  }

  // A Wayland-native window (tests/fixtures/wayland_window.py), mapped; sway focuses it.
  std::unique_ptr<ChildProcess> startWaylandWindow() {
    const auto script = sway_.folder() / "wayland_window.py";
    std::filesystem::copy_file(VELMORA_FIXTURES_DIR "/wayland_window.py", script,
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(script, std::filesystem::perms(0644));
    // No accessibility bus runs here for GTK's bridge to find.
    auto window = std::make_unique<ChildProcess>(
        sway_.clientCommand("/usr/bin/env", {"NO_AT_BRIDGE=1", "python3", script.string()}));
    EXPECT_EQ(window->readLine(), "backend Wayland");
    EXPECT_EQ(window->readLine(), "mapped") << window->errorOutput();
    return window;
  }
  json input(Helper& helper, const json& target, const json& events) {
    json args = target;
    args["events"] = events;
    return helper.call("input", args);
  }

  testing::SwaySession sway_{unprivilegedUid};
  std::unique_ptr<ChildProcess> fixture_;
};

TEST_F(HelperUnderXwayland, SelfCheckAndIdentityGrantInputButNotScreenRecording) {
  ChildProcess check(
      testing::commandAsUser(VELMORA_HELPER_PATH, {"--self-check"}, unprivilegedUid));
  const auto packet = json::parse(check.readLine().value_or("{}"));
  EXPECT_EQ(packet["accessibilityGranted"], true) << packet;
  EXPECT_EQ(packet["screenRecordingGranted"], false) << packet;
  EXPECT_EQ(check.wait().status, 0);

  Helper helper;
  helper.process().readLine();  // the ready packet
  const auto identity = helper.call("identity");
  ASSERT_TRUE(identity.is_object()) << helper.last;
  EXPECT_EQ(identity["accessibilityGranted"], true);
  EXPECT_EQ(identity["screenRecordingGranted"], false);
}

// Each capture is refused before anything is grabbed: a display (whose grab gave a black image
// with success), and an X client's window too.
TEST_F(HelperUnderXwayland, CapturesAreRefusedNeverAnsweredBlack) {
  const auto window = startXClient();
  ASSERT_NE(window, 0u);
  Helper helper;
  helper.process().readLine();
  json row;
  ASSERT_TRUE(testing::eventually([&] {
    row = rowFor(helper.call("list", {{"limit", 64}}), window);
    return row.is_object();
  })) << helper.last;

  const json targets[] = {
      {{"displayId", "main"}}, {{"displayId", "1"}}, json::object(), {{"expected", row}}};
  for (const auto& args : targets) {
    const auto result = helper.call("capture", args);
    EXPECT_TRUE(result.is_null()) << args << " answered " << helper.last.dump().substr(0, 200);
    EXPECT_EQ(helper.lastError(), "permission_screen_recording_required") << args;
  }
}

// The X server cannot see a Wayland window that has the keyboard: while the compositor has given
// it to none of the X clients, keys and clicks are refused, where they would land in whatever X
// window the X focus or the pointer is left on.
TEST_F(HelperUnderXwayland, InputOnlyWhileTheCompositorGivesAnXWindowTheKeyboard) {
  const auto window = startXClient();
  ASSERT_NE(window, 0u);
  Helper helper;
  helper.process().readLine();
  const auto displays = helper.call("displays");
  ASSERT_FALSE(displays.empty()) << helper.last;
  const json screen{{"bounds", displays[0]["bounds"]}};
  const json keyA = json::array({{{"kind", "key"}, {"key", "a"}, {"pressed", true}},
                                 {{"kind", "key"}, {"key", "a"}, {"pressed", false}}});
  const auto focusedRow = [&](bool focused) {
    json row;
    EXPECT_TRUE(testing::eventually([&] {
      row = rowFor(helper.call("list", {{"limit", 64}}), window);
      return row.is_object() && row.value("focused", !focused) == focused;
    })) << helper.last;
    return row;
  };

  // sway focuses a new window: the X client has the keyboard.
  auto row = focusedRow(true);
  EXPECT_TRUE(input(helper, {{"expected", row}}, keyA).is_object()) << helper.last;
  EXPECT_TRUE(input(helper, screen, keyA).is_object()) << helper.last;

  {
    const auto wayland = startWaylandWindow();
    focusedRow(false);
    EXPECT_TRUE(input(helper, screen, keyA).is_null());
    EXPECT_EQ(helper.lastError(), "permission_secure_input_active") << helper.last;
    EXPECT_TRUE(
        input(helper, screen, json::array({{{"kind", "pointer_move"}, {"x", 50}, {"y", 50}}}))
            .is_null());
    EXPECT_EQ(helper.lastError(), "permission_secure_input_active") << helper.last;
    EXPECT_TRUE(input(helper, {{"expected", row}}, keyA).is_null()) << helper.last;
  }

  // The Wayland window gone, sway gives the keyboard back to the X client.
  row = focusedRow(true);
  EXPECT_TRUE(input(helper, {{"expected", row}}, keyA).is_object()) << helper.last;
}

}  // namespace
}  // namespace velmora::x11test
