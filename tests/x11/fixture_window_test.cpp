// The fixture client reports what it receives, so input tests can rely on its lines.
#include <gtest/gtest.h>

#include <string>

#include "support/x_session.h"

namespace velmora::x11test {
namespace {

using testing::XSession;

TEST(FixtureWindow, ReportsKeysButtonsWheelAndMotionItReceives) {
  XSession session;
  auto& fixture = session.startFixture({"--title", "Reporter", "--geometry", "300x200+100+100"});
  const std::string window = std::to_string(fixture.window);
  ASSERT_TRUE(testing::eventually([&] { return session.activeWindow() == fixture.window; }));

  // Pointer over the window, at (40, 30) inside it.
  ASSERT_TRUE(session.run({"/usr/bin/xdotool", "mousemove", "--window", window, "40", "30"}));
  ASSERT_TRUE(session.run({"/usr/bin/xdotool", "click", "1"}));
  ASSERT_TRUE(session.run({"/usr/bin/xdotool", "click", "4"}));
  ASSERT_TRUE(session.run({"/usr/bin/xdotool", "key", "--window", window, "shift+a"}));

  std::vector<std::string> reports;
  while (const auto line = fixture.nextReport(std::chrono::milliseconds(500))) {
    reports.push_back(*line);
  }
  const auto has = [&](const std::string& start) {
    for (const auto& report : reports) {
      if (report.rfind(start, 0) == 0) return true;
    }
    return false;
  };
  EXPECT_TRUE(has("motion x=40 y=30 ")) << ::testing::PrintToString(reports);
  EXPECT_TRUE(has("button press 1 x=40 y=30 ")) << ::testing::PrintToString(reports);
  EXPECT_TRUE(has("button release 1 x=40 y=30 ")) << ::testing::PrintToString(reports);
  EXPECT_TRUE(has("wheel up x=40 y=30 ")) << ::testing::PrintToString(reports);
  EXPECT_FALSE(has("button press 4")) << "wheel steps are reported as wheel lines only";
  EXPECT_TRUE(has("key press keycode=")) << ::testing::PrintToString(reports);
  bool capitalA = false;
  for (const auto& report : reports) {
    capitalA |= report.find("keysym=0x41 name=A text=\"A\"") != std::string::npos;
  }
  EXPECT_TRUE(capitalA) << ::testing::PrintToString(reports);
}

}  // namespace
}  // namespace velmora::x11test
