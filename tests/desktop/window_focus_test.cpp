#include "desktop/window_focus.h"

#include "desktop/window_listing.h"
#include "desktop_fixture.h"
#include "helper/dispatcher.h"

namespace velmora {
namespace {

using nlohmann::json;
using testing::Activation;
using testing::AxActionRecord;
using testing::AxBoolWrite;
using testing::AxRef;

constexpr std::int32_t otherPid = 200;

// The editor's window 42 behind a window of another application, which is frontmost.
class WindowFocusTest : public DesktopTest {
 protected:
  WindowFocusTest() {
    addEditorWindow(43, "Notes", {0, 0, 300, 300});
    addEditorWindow(42);
    desktop.focusWindow(43);
    desktop.addWindow({.number = 7, .pid = otherPid, .title = "Mail", .bounds = {0, 0, 50, 50}});
    desktop.frontmostPid = otherPid;
    RequestToken listing;
    for (const auto& r : listWindows(desktop, 10, listing)) {
      if (r["windowId"] == "42") row = r;
    }
    desktop.calls.clear();
  }
  std::size_t pauses() const { return desktop.time.sleeps().size(); }

  json row;
  RequestToken token;
  const AxRef window{editorPid, "window 42"};
};

TEST_F(WindowFocusTest, ActivatesRaisesAndFocusesThenConfirmsAtTheFirstPoll) {
  EXPECT_TRUE(focusExpectedWindow(desktop, row, token));
  EXPECT_EQ(desktop.activations, (std::vector<Activation>{{editorPid, 42}}));
  EXPECT_EQ(desktop.actions, (std::vector<AxActionRecord>{{window, "AXRaise"}}));
  EXPECT_EQ(desktop.boolWrites,
            (std::vector<AxBoolWrite>{{window, "AXMain", true}, {window, "AXFocused", true}}));
  EXPECT_EQ(pauses(), 0u);
  EXPECT_EQ(desktop.windows.front().number, 42u);
}

TEST_F(WindowFocusTest, AnAlreadyFocusedWindowIsConfirmedWithoutAPause) {
  desktop.focusWindow(42);
  desktop.frontmostPid = editorPid;
  EXPECT_TRUE(focusExpectedWindow(desktop, row, token));
  EXPECT_EQ(pauses(), 0u);
  // The initial observation and the first poll.
  EXPECT_EQ(desktop.callCount("windowServer.windowIncluding"), 2u);
}

TEST_F(WindowFocusTest, AWindowThatNeverTakesFocusGivesFalseAfterTwentyPauses) {
  desktop.activationMakesFrontmost = false;
  desktop.boolWritesStick = false;
  EXPECT_FALSE(focusExpectedWindow(desktop, row, token));
  EXPECT_EQ(desktop.time.sleeps(), std::vector<std::chrono::microseconds>(20, focusPollPause));
  // One observation before acting, twenty polls and the final one.
  EXPECT_EQ(desktop.callCount("windowServer.windowIncluding"), 22u);
}

TEST_F(WindowFocusTest, FocusTakenLateIsStillConfirmed) {
  desktop.boolWritesStick = false;
  desktop.onCall = [&](const std::string& call) {
    if (call == "clock.sleepFor" && desktop.time.sleeps().size() == 4) desktop.focusWindow(42);
  };
  EXPECT_TRUE(focusExpectedWindow(desktop, row, token));
  EXPECT_EQ(pauses(), 5u);
}

TEST_F(WindowFocusTest, AWindowWithoutAnAccessibilityMatchIsOnlyActivated) {
  desktop.elements[AxRef::application(editorPid)]["AXWindows"] = std::vector<AxRef>{};
  desktop.elements[AxRef::application(editorPid)]["AXFocusedWindow"] = window;
  EXPECT_TRUE(focusExpectedWindow(desktop, row, token));
  EXPECT_EQ(desktop.activations.size(), 1u);
  EXPECT_TRUE(desktop.actions.empty());
  EXPECT_TRUE(desktop.boolWrites.empty());
}

TEST_F(WindowFocusTest, AWindowThatClosesWhilePollingGivesFalseNotAnError) {
  desktop.boolWritesStick = false;
  desktop.onCall = [&](const std::string& call) {
    if (call == "clock.sleepFor") desktop.closeWindow(42);
  };
  EXPECT_FALSE(focusExpectedWindow(desktop, row, token));
}

TEST_F(WindowFocusTest, CancellationIsHonouredBeforeActivatingAndAtEveryPoll) {
  struct Case {
    const char* label;
    const char* cancelAt;
    std::size_t activations;
  };
  const Case cases[] = {
      {"before activation", "workspace.runningApplication(100)", 0},
      {"while polling", "clock.sleepFor", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    RequestToken cancelled;
    desktop.activations.clear();
    desktop.boolWritesStick = false;
    desktop.activationMakesFrontmost = false;
    desktop.onCall = [&](const std::string& call) {
      if (call == c.cancelAt) cancelled.cancel();
    };
    EXPECT_EQ(errorOf([&] { focusExpectedWindow(desktop, row, cancelled); }),
              HelperError::canceled);
    EXPECT_EQ(desktop.activations.size(), c.activations);
  }
}

TEST_F(WindowFocusTest, ErrorsBeforeActingArePassedOn) {
  struct Case {
    const char* label;
    std::function<void(testing::ScriptedDesktop&, json&)> change;
    HelperError error;
  };
  const Case cases[] = {
      {"not trusted", [](auto& d, json&) { d.permissions.accessibility = false; },
       HelperError::accessibilityPermissionRequired},
      {"malformed expected window", [](auto&, json& e) { e.erase("processId"); },
       HelperError::invalidRequest},
      {"process restarted", [](auto& d, json&) { d.apps[editorPid].launchDate = 1800000000.0; },
       HelperError::operationFailed},
      // Last: it cannot be undone.
      {"window gone", [](auto& d, json&) { d.closeWindow(42); }, HelperError::operationFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    testing::ScriptedDesktop& d = desktop;
    d.permissions.accessibility = true;
    d.apps[editorPid].launchDate = 1700000000.25;
    d.calls.clear();
    json expected = row;
    c.change(d, expected);
    EXPECT_EQ(errorOf([&] { focusExpectedWindow(d, expected, token); }), c.error);
    EXPECT_TRUE(d.activations.empty());
    // The permission is checked before anything else, and alone stops the operation.
    const auto log = d.callLog();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), "accessibility.isProcessTrusted");
    if (c.error == HelperError::accessibilityPermissionRequired) {
      EXPECT_EQ(log.size(), 1u);
    }
    // "focus" passes the error on, where "observe" would answer null.
    EXPECT_EQ(errorOf([&] { runOperation(d, "focus", {{"expected", expected}}, token); }), c.error);
  }
}

TEST_F(WindowFocusTest, AnApplicationGoneAfterTheObservationFailsTheOperation) {
  desktop.onCall = [&](const std::string& call) {
    // The second lookup is the focus's own, after the row's.
    if (call == "workspace.runningApplication(100)" &&
        desktop.callCount("workspace.runningApplication(100)") == 2) {
      desktop.apps.erase(editorPid);
    }
  };
  EXPECT_EQ(errorOf([&] { focusExpectedWindow(desktop, row, token); }),
            HelperError::operationFailed);
  EXPECT_TRUE(desktop.activations.empty());
}

}  // namespace
}  // namespace velmora
