// The checks the X11 backend passes under each window manager, made by the built helper's
// Wayland backend on sway, of the X11 fixture window under sway's Xwayland (the fixture reports
// every key, button and wheel step it receives): listed once with its true owner and where its X
// server puts it, focused, typed into exactly, clicked, double-clicked and scrolled where aimed,
// captured at its size with its own pixels; a modal dialog of it listed and focused; a
// prompter's window never focused or typed into; and a desktop entry launched with its window.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "capture/decoded_png.h"
#include "support/fixture_reports.h"
#include "support/process_start_ticks.h"
#include "support/sway_session.h"
#include "support/x_session.h"
#include "wayland/sway_reads.h"
#include "wayland/window_places.h"
#include "x11/helper_client.h"

namespace velmora::platform::wayland {
namespace {

using nlohmann::json;
using testing::field;
using testing::FixtureClient;
using testing::reportsUntil;
using testing::starting;
using testing::typedTextOf;
using x11test::button;
using x11test::Helper;
using x11test::key;
using x11test::move;

class X11FixtureOnSway : public ::testing::Test {
 protected:
  X11FixtureOnSway() {
    sway_.exportEnvironment();
    helper_ = std::make_unique<Helper>();  // after the environment it inherits
    helper_->process().readLine();
  }

  // The fixture as an X client of sway's Xwayland, once its window is mapped; from a copy named
  // executableName when one is given.
  FixtureClient& startFixture(const std::vector<std::string>& args,
                              const std::string& executableName = "") {
    std::string program = VELMORA_FIXTURE_WINDOW_PATH;
    if (!executableName.empty()) {
      const auto copy = sway_.folder() / executableName;
      std::filesystem::copy_file(program, copy, std::filesystem::copy_options::overwrite_existing);
      std::filesystem::permissions(copy, std::filesystem::perms(0755));
      program = copy.string();
    }
    std::vector<std::string> argv{"DISPLAY=" + sway_.display(), program};
    argv.insert(argv.end(), args.begin(), args.end());
    auto fixture = std::make_unique<FixtureClient>();
    fixture->process =
        std::make_unique<testing::ChildProcess>(sway_.clientCommand("/usr/bin/env", argv));
    const auto first = fixture->nextReport();
    if (!first || first->rfind("window ", 0) != 0) throw std::runtime_error("fixture: no window");
    fixture->window = static_cast<std::uint32_t>(std::stoul(first->substr(7)));
    if (!fixture->awaitReport("mapped")) throw std::runtime_error("fixture not mapped");
    fixtures_.push_back(std::move(fixture));
    return *fixtures_.back();
  }

  // The fixture's row once it is listed where its X server has it (sway lays a window out a
  // moment after it maps; a host whose row moved lists again).
  json settledRow(const FixtureClient& fixture) {
    json row;
    EXPECT_TRUE(testing::eventually(
        [&] {
          row = json();
          for (const auto& candidate : helper_->call("list", {{"limit", 64}})) {
            if (candidate["processId"] == fixture.pid()) row = candidate;
          }
          return row.is_object() && boundsOf(row) == xGeometry(sway_.display(), fixture.window);
        },
        std::chrono::seconds(10)))
        << row << helper_->last;
    return row;
  }

  json input(const json& row, const json& events) {
    return helper_->call("input", {{"expected", row}, {"events", events}});
  }

  testing::SwaySession sway_{x11test::unprivilegedUid};
  std::unique_ptr<Helper> helper_;
  std::vector<std::unique_ptr<FixtureClient>> fixtures_;
};

TEST_F(X11FixtureOnSway, ListedFocusedTypedIntoClickedScrolledAndCapturedAsOnX11) {
  constexpr std::uint32_t fill = 0x2a7f3c;
  auto& fixture = startFixture({"--title", "Target", "--fill", "2a7f3c"});
  auto& other = startFixture({"--title", "Other"});
  settledRow(other);
  json row = settledRow(fixture);
  ASSERT_TRUE(row.is_object());
  int owned = 0;
  for (const auto& candidate : helper_->call("list", {{"limit", 64}})) {
    owned += candidate["processId"] == fixture.pid();
  }
  EXPECT_EQ(owned, 1);

  ASSERT_EQ(helper_->call("focus", {{"expected", row}}), true) << helper_->last;
  row = settledRow(fixture);

  const std::string text = "Typed 42, ok! é ß € 😀";
  EXPECT_TRUE(input(row, {{{"kind", "text"}, {"text", text}}}).is_object()) << helper_->last;
  auto lines =
      reportsUntil(fixture, [&](const auto& l) { return typedTextOf(l).size() >= text.size(); });
  EXPECT_EQ(typedTextOf(lines), text) << ::testing::PrintToString(lines);

  const auto bounds = boundsOf(row);
  const int x = static_cast<int>(bounds.x) + 50, y = static_cast<int>(bounds.y) + 60;
  ASSERT_TRUE(input(row, {move(x, y), button(true), button(false)}).is_object()) << helper_->last;
  lines = reportsUntil(fixture,
                       [](const auto& l) { return !starting(l, "button release 1 ").empty(); });
  auto presses = starting(lines, "button press 1 ");
  ASSERT_EQ(presses.size(), 1u) << ::testing::PrintToString(lines);
  EXPECT_EQ(field(presses[0], "x"), "50");
  EXPECT_EQ(field(presses[0], "y"), "60");

  // Two clicks in one request, close enough in time for the client to count two.
  ASSERT_TRUE(
      input(row, {move(x + 10, y), button(true), button(false), button(true), button(false)})
          .is_object())
      << helper_->last;
  lines = reportsUntil(fixture,
                       [](const auto& l) { return starting(l, "button release 1 ").size() == 2; });
  presses = starting(lines, "button press 1 ");
  ASSERT_EQ(presses.size(), 2u) << ::testing::PrintToString(lines);
  EXPECT_EQ(field(presses[1], "x"), "60");
  EXPECT_LT(std::stoul(field(presses[1], "time")) - std::stoul(field(presses[0], "time")), 400u);

  ASSERT_TRUE(
      input(row, {move(x, y), {{"kind", "pointer_scroll"}, {"delta_x", 0}, {"delta_y", 120}}})
          .is_object())
      << helper_->last;
  lines = reportsUntil(fixture, [](const auto& l) { return !starting(l, "wheel ").empty(); });
  const auto wheels = starting(lines, "wheel ");
  ASSERT_EQ(wheels.size(), 1u) << ::testing::PrintToString(lines);
  EXPECT_EQ(wheels[0].substr(0, 9), "wheel up ");

  ASSERT_TRUE(input(row, {key("shift", true), key("a", true), key("a", false), key("shift", false)})
                  .is_object())
      << helper_->last;
  lines = reportsUntil(fixture, [](const auto& l) { return !typedTextOf(l).empty(); });
  EXPECT_EQ(typedTextOf(lines), "A") << ::testing::PrintToString(lines);

  const auto shot = helper_->call("capture", {{"expected", row}});
  ASSERT_TRUE(shot.is_object()) << helper_->last;
  const auto image = x11test::decodedOf(shot);
  EXPECT_EQ(image.width, static_cast<std::uint32_t>(bounds.width));
  EXPECT_EQ(image.height, static_cast<std::uint32_t>(bounds.height));
  EXPECT_EQ(testing::pixelAt(image, static_cast<int>(image.width / 2),
                             static_cast<int>(image.height / 2)),
            fill);

  // The other window is not focused: input aimed at it is refused, and nothing reaches it.
  EXPECT_TRUE(input(settledRow(other), {{{"kind", "text"}, {"text", "x"}}}).is_null());
  EXPECT_NE(helper_->lastError(), "") << helper_->last;
}

TEST_F(X11FixtureOnSway, AModalDialogIsListedLikeAnyWindowAndFocusedInTurn) {
  auto& fixture = startFixture({"--title", "Owner"});
  auto& other = startFixture({"--title", "Other"});
  auto& dialog =
      startFixture({"--title", "Dialog", "--type", "dialog", "--state", "modal", "--transient-for",
                    std::to_string(fixture.window), "--geometry", "200x120+150+150"});
  const json dialogRow = settledRow(dialog);
  ASSERT_TRUE(dialogRow.is_object());
  EXPECT_EQ(helper_->call("focus", {{"expected", settledRow(other)}}), true) << helper_->last;
  EXPECT_EQ(helper_->call("focus", {{"expected", settledRow(dialog)}}), true) << helper_->last;
}

// A prompter's window (a protected program, known by its executable) is not listed, and a row
// made for it by hand is neither focused nor typed into, while the same row of an ordinary
// window is.
TEST_F(X11FixtureOnSway, AProtectedProgramsWindowIsNeverFocusedOrTypedInto) {
  auto& agent = startFixture({"--title", "Authenticate"}, "pinentry-gnome3");
  auto& ordinary = startFixture({"--title", "Ordinary"});
  const json ordinaryRow = settledRow(ordinary);
  ASSERT_TRUE(ordinaryRow.is_object());
  for (const auto& row : helper_->call("list", {{"limit", 64}})) {
    EXPECT_NE(row["processId"], agent.pid()) << row;
  }
  std::optional<SwayWindow> agentWindow;
  ASSERT_TRUE(testing::eventually([&] {
    for (const auto& window : swayTree(sway_)) {
      if (window.pid == agent.pid()) agentWindow = window;
    }
    return agentWindow.has_value();
  }));
  json forged = ordinaryRow;
  forged["windowId"] = std::to_string(agentWindow->id);
  forged["processId"] = agent.pid();
  forged["processStartTicks"] = testing::startTicksOf(agent.pid());
  forged["title"] = "Authenticate";

  helper_->call("focus", {{"expected", forged}});
  EXPECT_EQ(helper_->lastError(), "operation_failed") << helper_->last;
  EXPECT_TRUE(input(forged, {{{"kind", "text"}, {"text", "secret"}}}).is_null());
  EXPECT_NE(helper_->lastError(), "") << helper_->last;
  const auto agentLines = reportsUntil(
      agent, [](const auto& l) { return !typedTextOf(l).empty(); }, std::chrono::milliseconds(300));
  EXPECT_EQ(typedTextOf(agentLines), "") << ::testing::PrintToString(agentLines);
  // The ordinary window keeps the focus it was given, and takes the same input.
  EXPECT_EQ(helper_->call("focus", {{"expected", settledRow(ordinary)}}), true) << helper_->last;
  EXPECT_TRUE(input(settledRow(ordinary), {{{"kind", "text"}, {"text", "ok"}}}).is_object())
      << helper_->last;
}

// A desktop entry launched through the helper: its program runs in the helper's session, and
// the answer names the window it opened on sway.
TEST_F(X11FixtureOnSway, LaunchingAnEntryAnswersWithTheWindowItOpened) {
  const auto data = sway_.folder() / "data";
  std::filesystem::create_directories(data / "applications");
  const auto program = sway_.folder() / "entry-fixture";
  std::filesystem::copy_file(VELMORA_FIXTURE_WINDOW_PATH, program);
  std::filesystem::permissions(program, std::filesystem::perms(0755));
  std::ofstream(data / "applications" / "velmora-sway-demo.desktop")
      << "[Desktop Entry]\nType=Application\nName=Sway Demo\nExec=" << program.string()
      << " --title Launched\n";
  for (const auto& entry : std::filesystem::recursive_directory_iterator(data)) {
    std::filesystem::permissions(entry.path(), entry.is_directory() ? std::filesystem::perms(0755)
                                                                    : std::filesystem::perms(0644));
  }
  std::filesystem::permissions(data, std::filesystem::perms(0755));
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  Helper helper;  // reads the entries of its environment
  helper.process().readLine();
  json record;
  for (const auto& app : helper.call("apps")) {
    if (app.value("bundleId", "") == "velmora-sway-demo") record = app;
  }
  ASSERT_TRUE(record.is_object()) << helper.last;
  std::vector<int> launched;
  const auto result = x11test::launchTracked(helper, record, launched);
  ::unsetenv("XDG_DATA_HOME");
  for (const int pid : launched) ::kill(pid, SIGKILL);
  ASSERT_TRUE(result.is_object()) << helper.last;
  EXPECT_EQ(result["launched"], true) << result;
  ASSERT_EQ(result["windows"].size(), 1u) << result;
  EXPECT_TRUE(result["windows"][0]["title"].get<std::string>().ends_with("Launched")) << result;
}

}  // namespace
}  // namespace velmora::platform::wayland
