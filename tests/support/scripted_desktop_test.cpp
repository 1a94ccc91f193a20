// Checks the parts of the scripted desktop that tests lean on without seeing: which calls a
// pattern hits, when completions arrive, how paths resolve.
#include "support/scripted_desktop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "core/async_wait.h"

namespace velmora::testing {
namespace {

using platform::InputEventType;
using platform::Point;

TEST(ScriptedDesktopFailures, PatternsHitWholeCallsOnly) {
  struct Case {
    const char* pattern;
    bool copyElementFails;
    bool copyElementsFails;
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
    desktop.elements[AxRef::application(7)] = {{"AXFocusedWindow", AxRef{7, "w"}},
                                               {"AXWindows", std::vector<AxRef>{{7, "w"}}}};
    desktop.failCall(c.pattern);
    auto& ax = desktop.accessibility();
    const auto app = ScriptedDesktop::element(AxRef::application(7));
    EXPECT_EQ(!ax.copyElement(app, "AXFocusedWindow"), c.copyElementFails);
    EXPECT_EQ(!ax.copyElements(app, "AXWindows"), c.copyElementsFails);
  }
}

TEST(ScriptedDesktopFailures, FailedCallsAnswerEmptyInsteadOfThrowing) {
  ScriptedDesktop desktop;
  desktop.permissions = {.accessibility = true, .screenCapture = true};
  desktop.addWindow({.number = 5, .pid = 40, .title = "Doc", .bounds = {0, 0, 100, 100}});
  desktop.frontmostPid = 40;
  desktop.displays = {{.id = 1, .bounds = {0, 0, 10, 10}, .pixelsWide = 10, .pixelsHigh = 10}};
  desktop.failCall("accessibility.");
  desktop.failCall("windowServer.");
  desktop.failCall("workspace.");
  desktop.failCall("eventPosting.");
  auto& ax = desktop.accessibility();
  auto& ws = desktop.windowServer();
  auto& work = desktop.workspace();
  EXPECT_FALSE(ax.isProcessTrusted());
  EXPECT_FALSE(ax.createApplication(40));
  EXPECT_FALSE(ax.setMessagingTimeout(ScriptedDesktop::element(AxRef::application(40)), 0.25));
  EXPECT_EQ(ws.onScreenWindows(), std::nullopt);
  EXPECT_EQ(ws.windowIncluding(5), std::nullopt);
  EXPECT_EQ(ws.activeDisplayCount(), std::nullopt);
  EXPECT_EQ(ws.mainDisplayId(), 0u);
  EXPECT_EQ(ws.displayPixelsWide(1), 0u);
  EXPECT_FALSE(ws.preflightScreenCaptureAccess());
  EXPECT_EQ(work.frontmostApplicationPid(), std::nullopt);
  EXPECT_EQ(work.runningApplication(40), std::nullopt);
  work.activateIgnoringOtherApps(41, 9);
  EXPECT_TRUE(desktop.activations.empty());
  EXPECT_EQ(desktop.frontmostPid, 40);
  EXPECT_EQ(desktop.eventPosting().createEventSource(), nullptr);
  // An asynchronous call completes with an error instead.
  std::exception_ptr error;
  work.openApplication("/A.app", {}, [&](auto, std::exception_ptr e) { error = e; });
  EXPECT_TRUE(error);
  EXPECT_TRUE(desktop.launches.empty());
}

TEST(ScriptedDesktopFailures, AFailureCanAimAtOneElement) {
  ScriptedDesktop desktop;
  const auto a = desktop.addWindow({.number = 1, .pid = 7, .title = "A", .bounds = {0, 0, 9, 9}});
  const auto b = desktop.addWindow({.number = 2, .pid = 7, .title = "B", .bounds = {0, 0, 9, 9}});
  desktop.failCall(a, "accessibility.copyString(AXTitle)", 1);
  auto& ax = desktop.accessibility();
  EXPECT_EQ(ax.copyString(ScriptedDesktop::element(b), "AXTitle"), "B");
  EXPECT_EQ(ax.copyString(ScriptedDesktop::element(a), "AXTitle"), std::nullopt);
  EXPECT_EQ(ax.copyString(ScriptedDesktop::element(a), "AXTitle"), "A");  // counted: once only
}

TEST(ScriptedDesktopFailures, CountedFailureLeavesNoRecord) {
  ScriptedDesktop desktop;
  desktop.elements[{7, "w"}]["AXMinimized"] = true;
  desktop.failCall("accessibility.setBoolAttribute", 1);
  auto& ax = desktop.accessibility();
  const auto window = ScriptedDesktop::element({7, "w"});
  ax.setBoolAttribute(window, "AXMinimized", false);
  EXPECT_TRUE(desktop.boolWrites.empty());
  EXPECT_EQ(ax.copyBool(window, "AXMinimized"), true);
  ax.setBoolAttribute(window, "AXMinimized", false);
  EXPECT_EQ(ax.copyBool(window, "AXMinimized"), false);
  EXPECT_EQ(ax.copyString(window, "AXMinimized"), std::nullopt);
  EXPECT_EQ(desktop.callCount("accessibility.setBoolAttribute"), 2u);
}

TEST(ScriptedDesktopWindowModel, EveryViewOfAWindowFollowsItsChanges) {
  ScriptedDesktop desktop;
  desktop.shareableContentResult.value = platform::ShareableContent{};
  desktop.addApp(30, {.localizedName = "Notes"});
  const auto ref =
      desktop.addWindow({.number = 11, .pid = 30, .title = "List", .bounds = {1, 2, 3, 4}});
  desktop.addWindow({.number = 12, .pid = 31, .title = "Other", .bounds = {0, 0, 5, 5}});
  auto& ws = desktop.windowServer();
  auto& ax = desktop.accessibility();
  const auto window = ScriptedDesktop::element(ref);
  const auto app = ScriptedDesktop::element(AxRef::application(30));

  ASSERT_EQ(ws.onScreenWindows()->size(), 2u);
  EXPECT_EQ(ws.onScreenWindows()->front().number, 12u);  // the newest is in front
  EXPECT_EQ(ws.windowIncluding(11)->front().ownerName, "Notes");
  EXPECT_EQ(ax.copyElements(app, "AXWindows")->size(), 1u);
  EXPECT_EQ(desktop.workspace().runningApplication(31)->localizedName, "App 31");

  desktop.moveWindow(11, {10, 20, 30, 40});
  desktop.retitle(11, "Renamed");
  EXPECT_EQ(ws.windowIncluding(11)->front().bounds, (platform::Rect{10, 20, 30, 40}));
  EXPECT_EQ(ax.copyPoint(window, "AXPosition"), (platform::Point{10, 20}));
  EXPECT_EQ(ax.copySize(window, "AXSize"), (platform::Size{30, 40}));
  EXPECT_EQ(ax.copyString(window, "AXTitle"), "Renamed");
  EXPECT_EQ(ws.windowIncluding(11)->front().name, "Renamed");

  desktop.minimize(11);
  EXPECT_EQ(ws.onScreenWindows()->size(), 1u);
  EXPECT_EQ(ws.windowIncluding(11)->front().isOnscreen, false);
  EXPECT_EQ(ax.copyBool(window, "AXMinimized"), true);
  EXPECT_EQ(desktop.shareableContentResult.value->windows.size(), 1u);
  desktop.minimize(11, false);
  EXPECT_EQ(desktop.shareableContentResult.value->windows.size(), 2u);

  desktop.closeWindow(11);
  EXPECT_TRUE(ws.windowIncluding(11)->empty());
  EXPECT_EQ(ax.copyElements(app, "AXWindows")->size(), 0u);
  EXPECT_EQ(ax.copyString(window, "AXTitle"), std::nullopt);
  EXPECT_EQ(desktop.shareableContentResult.value->windows.size(), 1u);

  desktop.quitApp(31);
  EXPECT_TRUE(ws.onScreenWindows()->empty());
  EXPECT_EQ(desktop.workspace().runningApplication(31), std::nullopt);
}

TEST(ScriptedDesktopWindowModel, ActivationAndFocusWritesMoveFocusAsADesktopDoes) {
  ScriptedDesktop desktop;
  const auto first = desktop.addWindow({.number = 1, .pid = 7, .bounds = {0, 0, 9, 9}});
  const auto second = desktop.addWindow({.number = 2, .pid = 7, .bounds = {0, 0, 9, 9}});
  desktop.addWindow({.number = 3, .pid = 8, .bounds = {0, 0, 9, 9}});
  desktop.focusWindow(2);
  desktop.frontmostPid = 8;
  auto& ax = desktop.accessibility();
  const auto app = ScriptedDesktop::element(AxRef::application(7));

  desktop.workspace().activateIgnoringOtherApps(7, 1);
  EXPECT_EQ(desktop.activations, (std::vector<Activation>{{7, 1}}));
  EXPECT_EQ(desktop.workspace().frontmostApplicationPid(), 7);
  std::vector<std::uint32_t> order;
  const auto listed = desktop.windowServer().onScreenWindows();
  for (const auto& entry : *listed) order.push_back(*entry.number);
  EXPECT_EQ(order, (std::vector<std::uint32_t>{2, 1, 3}));
  EXPECT_EQ(ax.copyElement(app, "AXFocusedWindow"), ScriptedDesktop::element(second));

  ax.performAction(ScriptedDesktop::element(first), "AXRaise");
  EXPECT_EQ(desktop.windows.front().number, 1u);
  ax.setBoolAttribute(ScriptedDesktop::element(first), "AXMain", true);
  EXPECT_EQ(ax.copyElement(app, "AXFocusedWindow"), ScriptedDesktop::element(first));
  EXPECT_EQ(ax.copyBool(ScriptedDesktop::element(second), "AXMain"), false);

  desktop.boolWritesStick = false;  // an application that ignores the writes
  ax.setBoolAttribute(ScriptedDesktop::element(second), "AXFocused", true);
  EXPECT_EQ(ax.copyElement(app, "AXFocusedWindow"), ScriptedDesktop::element(first));
  desktop.closeWindow(1);  // focus passes to the application's next window
  EXPECT_EQ(ax.copyElement(app, "AXFocusedWindow"), ScriptedDesktop::element(second));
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

TEST(ScriptedDesktopClock, TimedWaitsPassOnTheVirtualClockEachWithItsOwnDeadline) {
  ScriptedDesktop desktop;
  RequestToken token;
  auto launch = [&](double timeout) {
    return awaitAsync<std::int32_t>(desktop.clock(), token, timeout, [&](auto done) {
      desktop.workspace().openApplication("/A.app", {}, completionAdapter<std::int32_t>(done));
    });
  };
  desktop.launchResult = {.delivery = Delivery::never};
  const auto began = std::chrono::steady_clock::now();
  for (const double timeout : {15.0, 10.0}) {
    const double start = desktop.time.now();
    EXPECT_THROW(launch(timeout), HelperError);
    EXPECT_GE(desktop.time.now() - start, timeout);
    EXPECT_LE(desktop.time.now() - start, timeout + 0.025 + 1e-9);
  }
  // 25 virtual seconds of waiting; catches slices that pass in real time, not a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(3));
  // A completion on its way from another thread still lands inside a virtual slice.
  desktop.launchResult = {
      .value = 9, .delivery = Delivery::otherThread, .delay = std::chrono::milliseconds(30)};
  EXPECT_EQ(launch(10), 9);
  desktop.joinDeliveries();
}

}  // namespace
}  // namespace velmora::testing
