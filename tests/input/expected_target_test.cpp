// Input aimed at a window the host named: re-observed, focused and in place before every event.
#include <gtest/gtest.h>

#include <functional>

#include "desktop/window_listing.h"
#include "input/input_fixture.h"

namespace velmora::input_test {
namespace {

using platform::InputEventType;
using testing::AxRef;
using testing::ScriptedDesktop;
namespace posted = testing::posted;

constexpr std::int32_t editorPid = 300;

class ExpectedTargetTest : public InputFixture {
 protected:
  ExpectedTargetTest() { row42 = focusedEditor(desktop); }

  // The editor in front with its window 42 focused; answers that window's row as "list" gives it.
  json focusedEditor(ScriptedDesktop& d) {
    d.permissions.accessibility = true;
    d.parentPid = hostPid;
    d.addApp(editorPid, {.bundleIdentifier = "com.example.editor",
                         .localizedName = "Editor",
                         .launchDate = 1700000000.25});
    d.addWindow({.number = 43, .pid = editorPid, .title = "Other", .bounds = {0, 0, 50, 50}});
    d.addWindow({.number = 42, .pid = editorPid, .title = "Draft", .bounds = {100, 100, 400, 300}});
    d.focusWindow(42);
    d.frontmostPid = editorPid;
    d.pointer = platform::Point{150, 150};
    for (const auto& row : listWindows(d, 10, token)) {
      if (row["windowId"] == "42") return row;
    }
    ADD_FAILURE() << "window 42 not listed";
    return {};
  }

  static json aimed(const json& row, json events) {
    return {{"events", std::move(events)}, {"expected", row}};
  }
  // A braced list is always the array of its events (see inBounds).
  static json aimed(const json& row, std::initializer_list<json> events) {
    return aimed(row, json(std::vector<json>(events)));
  }

  json row42;
};

TEST_F(ExpectedTargetTest, TheWindowSuppliesTheRectangle) {
  run(aimed(row42, {move(120, 130), button("primary", true), button("primary", false)}));
  EXPECT_EQ(desktop.postedEvents.size(), 3u);
  EXPECT_EQ(failure(aimed(row42, {move(90, 130)})), HelperError::invalidRequest);
  // A host rectangle beside the window is checked but not used.
  json both = aimed(row42, {move(120, 130)});
  both["bounds"] = rectangle(0, 0, 10, 10);
  EXPECT_EQ(failure(both), std::nullopt);
}

TEST_F(ExpectedTargetTest, AWindowThatNoLongerMatchesStopsTheInputAtTheNextEvent) {
  const std::pair<const char*, std::function<void(ScriptedDesktop&)>> cases[] = {
      {"lost focus to its sibling", [](auto& d) { d.focusWindow(43); }},
      {"its application no longer in front", [](auto& d) { d.frontmostPid = hostPid; }},
      {"moved by one point",
       [](auto& d) {
         d.moveWindow(42, {101, 100, 400, 300});
       }},
      {"closed", [](auto& d) { d.closeWindow(42); }},
      {"minimized", [](auto& d) { d.minimize(42); }},
  };
  for (const auto& [label, change] : cases) {
    SCOPED_TRACE(label);
    ScriptedDesktop d;
    const json row = focusedEditor(d);
    // The first event passes; the change comes with its post.
    bool changed = false;
    // A plain reference: clang 14 will not capture a structured binding in a lambda.
    const auto& changeNow = change;
    d.onCall = [&](const std::string& call) {
      if (!changed && call.starts_with("eventSource.post")) {
        changed = true;
        changeNow(d);
      }
    };
    std::optional<HelperError> outcome;
    try {
      injectInput(d, aimed(row, {move(120, 130), key("a", true), key("a", false)}), token);
    } catch (HelperError error) {
      outcome = error;
    }
    EXPECT_EQ(outcome, HelperError::operationFailed);
    EXPECT_EQ(d.postedEvents, std::vector{posted::mouse(InputEventType::mouseMoved, {120, 130})});
  }
}

TEST_F(ExpectedTargetTest, MalformedExpectedWindowsAreInvalidRequests) {
  json noBounds = row42;
  noBounds.erase("bounds");
  json badId = row42;
  badId["windowId"] = "042";
  for (const auto& expected : {noBounds, badId}) {
    EXPECT_EQ(failure(aimed(expected, {move(120, 130)})), HelperError::invalidRequest);
  }
  EXPECT_TRUE(desktop.postedEvents.empty());
}

TEST_F(ExpectedTargetTest, ASecureFieldInTheTargetRefuses) {
  desktop.elements[AxRef::application(editorPid)]["AXFocusedUIElement"] = AxRef{editorPid, "pw"};
  desktop.elements[AxRef{editorPid, "pw"}]["AXSubrole"] = std::string("AXSecureTextField");
  EXPECT_EQ(failure(aimed(row42, {text("secret")})), HelperError::secureInputActive);
  EXPECT_TRUE(desktop.postedEvents.empty());
}

}  // namespace
}  // namespace velmora::input_test
