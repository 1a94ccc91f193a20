// Checks the parts of the scripted desktop that tests lean on without seeing: which calls a
// pattern hits, when completions arrive, how paths resolve.
#include "support/scripted_desktop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace velmora::testing {
namespace {

using platform::InputEventType;
using platform::Point;

TEST(ScriptedDesktopFailures, PatternsHitWholeCallsOnly) {
  struct Case {
    const char* pattern;
    bool copyElementThrows;
    bool copyElementsThrows;
  };
  const Case cases[] = {
      {"accessibility.copyElement", true, false},
      {"accessibility.copyElements", false, true},
      {"accessibility.copyElement(AXFocused", true, false},
      {"accessibility.", true, true},
      {"windowServer.", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    ScriptedDesktop desktop;
    desktop.failCall(c.pattern);
    auto& ax = desktop.accessibility();
    const auto app = ScriptedDesktop::element(AxRef::application(7));
    auto throws = [](auto&& call) {
      try {
        call();
      } catch (const std::runtime_error&) {
        return true;
      }
      return false;
    };
    EXPECT_EQ(throws([&] { ax.copyElement(app, "AXFocusedWindow"); }), c.copyElementThrows);
    EXPECT_EQ(throws([&] { ax.copyElements(app, "AXWindows"); }), c.copyElementsThrows);
  }
}

TEST(ScriptedDesktopFailures, CountedFailureLeavesNoRecord) {
  ScriptedDesktop desktop;
  desktop.elements[{7, "w"}]["AXMinimized"] = true;
  desktop.failCall("accessibility.setBoolAttribute", 1);
  auto& ax = desktop.accessibility();
  const auto window = ScriptedDesktop::element({7, "w"});
  EXPECT_THROW(ax.setBoolAttribute(window, "AXMinimized", false), std::runtime_error);
  EXPECT_TRUE(desktop.boolWrites.empty());
  EXPECT_EQ(ax.copyBool(window, "AXMinimized"), true);
  ax.setBoolAttribute(window, "AXMinimized", false);
  EXPECT_EQ(ax.copyBool(window, "AXMinimized"), false);
  EXPECT_EQ(ax.copyString(window, "AXMinimized"), std::nullopt);
  EXPECT_EQ(desktop.callCount("accessibility.setBoolAttribute"), 2u);
}

TEST(ScriptedDesktopAsync, DeliversAsScripted) {
  struct Case {
    Delivery delivery;
    int deliveries;
    int beforeRelease;
  };
  for (const Case c : {Case{Delivery::synchronous, 1, 1}, Case{Delivery::otherThread, 2, 2},
                       Case{Delivery::never, 1, 0}}) {
    SCOPED_TRACE(static_cast<int>(c.delivery));
    ScriptedDesktop desktop;
    desktop.launchResult = {.value = 4242, .delivery = c.delivery, .deliveries = c.deliveries};
    std::atomic<int> completions = 0;
    std::atomic<std::int32_t> pid = 0;
    desktop.workspace().openApplication("/Applications/A.app", {},
                                        [&](std::optional<std::int32_t> value, std::exception_ptr) {
                                          pid = value.value_or(-1);
                                          ++completions;
                                        });
    desktop.joinDeliveries();
    EXPECT_EQ(completions, c.beforeRelease);
    EXPECT_EQ(desktop.heldCount(), c.delivery == Delivery::never ? 1u : 0u);
    desktop.releaseHeld();
    EXPECT_EQ(completions, c.deliveries);
    EXPECT_EQ(pid, 4242);
  }
}

TEST(ScriptedDesktopAsync, DestructionDropsADelayedDelivery) {
  std::atomic<bool> completed = false;
  const auto start = std::chrono::steady_clock::now();
  {
    ScriptedDesktop desktop;
    desktop.shareableContentResult = {.value = platform::ShareableContent{},
                                      .delivery = Delivery::otherThread,
                                      .delay = std::chrono::seconds(30)};
    desktop.screenCapture().shareableContent([&](auto, auto) { completed = true; });
  }
  EXPECT_FALSE(completed);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(ScriptedDesktopFiles, ResolvesLikeTheKernel) {
  FileTree tree;
  tree.addFile("/Applications/A.app/Contents/MacOS/a", true);
  tree.addSymlink("/Applications/Link.app", "A.app");
  tree.addSymlink("/opt/abs", "/Applications/Link.app/Contents");
  tree.addSymlink("/opt/up", "../Applications");
  tree.addSymlink("/loop/a", "b");
  tree.addSymlink("/loop/b", "a");
  struct Case {
    const char* path;
    std::optional<std::string> resolved;
  };
  const Case cases[] = {
      {"/Applications/Link.app", "/Applications/A.app"},
      {"/opt/abs/MacOS/a", "/Applications/A.app/Contents/MacOS/a"},
      {"/opt/up/Link.app/..", "/Applications"},
      {"/opt/abs/MacOS/a/x", std::nullopt},
      {"/loop/a", std::nullopt},
      {"/missing", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(tree.resolve(c.path), c.resolved) << c.path;
  EXPECT_EQ(tree.typeNoFollow("/opt/up/Link.app"), platform::FileType::symbolicLink);
  EXPECT_TRUE(tree.isDirectory("/opt/up/Link.app"));
  EXPECT_TRUE(tree.isExecutable("/opt/abs/MacOS/a"));
  EXPECT_EQ(tree.list("/opt/up"), (std::vector<std::string>{"A.app", "Link.app"}));
}

TEST(ScriptedDesktopInput, PostedMovesMoveThePointerUnlessSwitchedOff) {
  for (const bool moves : {true, false}) {
    ScriptedDesktop desktop;
    desktop.mouseEventsMovePointer = moves;
    auto source = desktop.eventPosting().createEventSource();
    const auto press = posted::mouse(InputEventType::leftMouseDown, {5, 6}, {}, 2);
    const auto drag = posted::mouse(InputEventType::leftMouseDragged, {10, 20});
    EXPECT_TRUE(source->post(press));
    EXPECT_TRUE(source->post(drag));
    EXPECT_EQ(desktop.postedEvents, (std::vector{press, drag}));
    EXPECT_EQ(desktop.eventPosting().pointerLocation()->x, moves ? 10 : 0);
  }
}

TEST(ScriptedDesktopInput, ScriptedPostFailuresAnswerFalseAndRecordNothing) {
  ScriptedDesktop desktop;
  desktop.unpostableEvents = {InputEventType::scrollWheel};
  desktop.failCall("eventSource.post(typedText)", 1);
  auto source = desktop.eventPosting().createEventSource();
  EXPECT_FALSE(source->post(posted::scroll(120, 0)));
  EXPECT_FALSE(source->post(posted::text(u"a")));
  EXPECT_TRUE(source->post(posted::text(u"a")));
  EXPECT_EQ(desktop.postedEvents, std::vector{posted::text(u"a")});
}

TEST(ScriptedDesktopClock, AutoAdvanceIsSharedAcrossThreads) {
  ScriptedDesktop desktop;
  desktop.time.setAutoAdvance(0.5);
  const double start = desktop.time.now();
  std::thread other([&] {
    for (int i = 0; i < 100; ++i) desktop.clock().systemUptime();
  });
  for (int i = 0; i < 100; ++i) desktop.clock().systemUptime();
  other.join();
  desktop.clock().sleepFor(std::chrono::seconds(2));
  EXPECT_DOUBLE_EQ(desktop.time.now() - start, 102.0);
  EXPECT_EQ(desktop.callCount("clock.systemUptime"), 200u);
}

}  // namespace
}  // namespace velmora::testing
