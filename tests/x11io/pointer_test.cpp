#include <gtest/gtest.h>

#include <chrono>

#include "platform/x11/input/xsettings_double_click.h"
#include "platform/x11/input/xtest_pointer.h"
#include "x11io/probe_window.h"
#include "x11io/x11io_fixture.h"

namespace velmora::x11io_test {
namespace {

using x11::PointerButton;
using x11::XTestPointer;

using PointerTest = X11IoTest;

std::vector<ReceivedEvent> buttons(const std::vector<ReceivedEvent>& all) {
  std::vector<ReceivedEvent> out;
  for (const auto& e : all) {
    if (e.kind == ReceivedEvent::buttonPress || e.kind == ReceivedEvent::buttonRelease) {
      out.push_back(e);
    }
  }
  return out;
}

TEST_F(PointerTest, ClickArrivesAtThePointWithEachButton) {
  ProbeWindow probe(session->display(), {.x = 200, .y = 150, .width = 300, .height = 200});
  ASSERT_TRUE(probe.ok());
  const auto [left, top] = probe.rootPosition();
  XTestPointer pointer(engine, screen->root);
  ASSERT_TRUE(pointer.available());

  struct Case {
    PointerButton button;
    std::uint32_t xButton;
    std::int32_t x, y;
  };
  for (const Case& c :
       {Case{PointerButton::primary, 1, 30, 40}, Case{PointerButton::secondary, 3, 5, 190},
        Case{PointerButton::middle, 2, 299, 0}}) {
    probe.clear();
    ASSERT_TRUE(pointer.moveTo(left + c.x, top + c.y));
    ASSERT_TRUE(pointer.button(c.button, true));
    ASSERT_TRUE(pointer.button(c.button, false));
    ASSERT_TRUE(probe.waitUntil([](const auto& ev) { return buttons(ev).size() >= 2; }));
    const auto got = buttons(probe.events());
    ASSERT_EQ(got.size(), 2U);
    EXPECT_EQ(got[0].kind, ReceivedEvent::buttonPress);
    EXPECT_EQ(got[1].kind, ReceivedEvent::buttonRelease);
    for (const auto& e : got) {
      EXPECT_EQ(e.detail, c.xButton);
      EXPECT_EQ(e.x, c.x);
      EXPECT_EQ(e.y, c.y);
    }
    const auto location = pointer.location();
    ASSERT_TRUE(location.has_value());
    EXPECT_EQ(location->x, left + c.x);
    EXPECT_EQ(location->y, top + c.y);
  }
}

TEST_F(PointerTest, DoubleClickPressesFallWithinTheDoubleClickTime) {
  ProbeWindow probe(session->display(), {.x = 200, .y = 150, .width = 300, .height = 200});
  ASSERT_TRUE(probe.ok());
  const auto [left, top] = probe.rootPosition();
  XTestPointer pointer(engine, screen->root);
  ASSERT_TRUE(pointer.moveTo(left + 50, top + 60));
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(pointer.button(PointerButton::primary, true));
    ASSERT_TRUE(pointer.button(PointerButton::primary, false));
  }
  ASSERT_TRUE(probe.waitUntil([](const auto& ev) { return buttons(ev).size() >= 4; }));
  const auto got = buttons(probe.events());
  ASSERT_EQ(got.size(), 4U);
  // The receiving client counts clicks itself: two presses at one point within its
  // double-click time are a double click.
  const auto limit = x11::doubleClickTime(engine, 0);
  EXPECT_EQ(got[0].x, got[2].x);
  EXPECT_EQ(got[0].y, got[2].y);
  EXPECT_LE(static_cast<std::int64_t>(got[2].time - got[0].time), limit.count());
}

TEST_F(PointerTest, ScrollPixelsBecomeWheelStepsWithTheRemainderCarried) {
  ProbeWindow probe(session->display(), {.x = 200, .y = 150, .width = 300, .height = 200});
  ASSERT_TRUE(probe.ok());
  const auto [left, top] = probe.rootPosition();
  XTestPointer pointer(engine, screen->root);
  ASSERT_TRUE(pointer.moveTo(left + 100, top + 100));

  struct Case {
    const char* what;
    std::vector<std::pair<std::int64_t, std::int64_t>> scrolls;  // (delta_x, delta_y) each
    std::vector<std::uint32_t> presses;
  };
  const std::vector<Case> cases = {
      {"delta_y 120 is one step up", {{0, 120}}, {4}},
      {"delta_y -240 is two steps down", {{0, -240}}, {5, 5}},
      {"delta_x 120 is one step left", {{120, 0}}, {6}},
      {"delta_x -120 is one step right", {{-120, 0}}, {7}},
      {"60 then 60 is one step, on the second", {{0, 60}, {0, 60}}, {4}},
      {"119 alone is no step", {{0, 119}}, {}},
      {"180 then -60 leaves nothing over", {{0, 180}, {0, -60}}, {4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    probe.clear();
    x11::WheelRemainder remainder;  // one request
    for (const auto& [dx, dy] : c.scrolls) ASSERT_TRUE(pointer.scroll(dx, dy, remainder));
    ASSERT_TRUE(pointer.sync());
    probe.drain(std::chrono::milliseconds(60));
    std::vector<std::uint32_t> presses;
    for (const auto& e : buttons(probe.events())) {
      if (e.kind == ReceivedEvent::buttonPress) presses.push_back(e.detail);
    }
    EXPECT_EQ(presses, c.presses);
  }
}

TEST(WheelSteps, TruncateTowardZeroAndKeepTheSign) {
  struct Case {
    std::int64_t remainder, delta, steps, after;
  };
  for (const Case& c : {Case{0, 120, 1, 0}, Case{0, 250, 2, 10}, Case{0, -250, -2, -10},
                        Case{100, 20, 1, 0}, Case{-100, 20, 0, -80}, Case{0, 0, 0, 0}}) {
    std::int64_t remainder = c.remainder;
    EXPECT_EQ(x11::wheelSteps(c.delta, remainder), c.steps) << c.remainder << " + " << c.delta;
    EXPECT_EQ(remainder, c.after);
  }
}

}  // namespace
}  // namespace velmora::x11io_test
