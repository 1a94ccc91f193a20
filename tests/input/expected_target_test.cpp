// Input aimed at a window the host named: re-observed, focused and in place before every event.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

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

// What was posted, one word or two per event.
std::vector<std::string> postedSteps(const std::vector<testing::PostedEvent>& events) {
  std::vector<std::string> steps;
  for (const auto& event : events) {
    switch (event.type) {
      case InputEventType::keyDown:
        steps.push_back(event.keyName + " down");
        break;
      case InputEventType::keyUp:
        steps.push_back(event.keyName + " up");
        break;
      case InputEventType::leftMouseDown:
        steps.push_back("press");
        break;
      case InputEventType::leftMouseUp:
        steps.push_back("release");
        break;
      case InputEventType::mouseMoved:
        steps.push_back("move");
        break;
      case InputEventType::typedText:
        steps.push_back("text");
        break;
      default:
        steps.push_back("other");
    }
  }
  return steps;
}

TEST_F(ExpectedTargetTest, WhatTheScriptsOwnPressDoesToTheWindowStopsOnlyNewInput) {
  const auto openDialog = [](ScriptedDesktop& d) {
    d.addWindow({.number = 44, .pid = editorPid, .title = "Open", .bounds = {150, 150, 200, 100}});
    d.focusWindow(44);
  };
  const auto closeWindow = [](ScriptedDesktop& d) { d.closeWindow(42); };
  const auto focusPassword = [](ScriptedDesktop& d) {
    d.elements[AxRef::application(editorPid)]["AXFocusedUIElement"] = AxRef{editorPid, "pw"};
    d.elements[AxRef{editorPid, "pw"}]["AXSubrole"] = std::string("AXSecureTextField");
  };
  struct Case {
    const char* label;
    std::size_t changeAt;  // the desktop changes with the post of this event (counted from 0)
    std::function<void(ScriptedDesktop&)> change;
    std::vector<json> events;
    std::optional<HelperError> outcome;
    std::vector<std::string> posted;
  };
  const std::vector<json> ctrlO = {key("control", true), key("o", true), key("o", false),
                                   key("control", false)};
  const auto then = [](std::vector<json> first, std::initializer_list<json> more) {
    first.insert(first.end(), more);
    return first;
  };
  const Case cases[] = {
      {"a combination that opens a dialog",
       1,
       nullptr,
       ctrlO,
       std::nullopt,
       {"control down", "o down", "o up", "control up"}},
      {"a key that closes the window",
       0,
       closeWindow,
       {key("escape", true), key("escape", false)},
       std::nullopt,
       {"escape down", "escape up"}},
      {"a click that opens a dialog",
       1,
       openDialog,
       {move(120, 130), button("primary", true), button("primary", false)},
       std::nullopt,
       {"move", "press", "release"}},
      {"a key pressed after the dialog opened",
       1,
       nullptr,
       then(ctrlO, {key("x", true), key("x", false)}),
       HelperError::operationFailed,
       {"control down", "o down", "o up", "control up"}},
      {"text after the dialog opened",
       1,
       nullptr,
       then(ctrlO, {text("x")}),
       HelperError::operationFailed,
       {"control down", "o down", "o up", "control up"}},
      {"a move after the dialog opened",
       1,
       openDialog,
       {move(120, 130), button("primary", true), button("primary", false), move(130, 130)},
       HelperError::operationFailed,
       {"move", "press", "release"}},
      // Control goes up in the clean-up.
      {"a key pressed while the combination is held",
       1,
       nullptr,
       {key("control", true), key("o", true), key("o", false), key("x", true), key("x", false),
        key("control", false)},
       HelperError::operationFailed,
       {"control down", "o down", "o up", "control up"}},
      {"a change that came with a move, not with a press",
       1,
       nullptr,
       {key("shift", true), move(120, 130), key("shift", false)},
       HelperError::operationFailed,
       {"shift down", "move", "shift up"}},
      {"a key that focuses a password field",
       0,
       focusPassword,
       {key("tab", true), key("tab", false)},
       HelperError::secureInputActive,
       {"tab down", "tab up"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScriptedDesktop d;
    const json row = focusedEditor(d);
    const auto change = c.change ? c.change : openDialog;
    bool changed = false;
    d.onCall = [&](const std::string& call) {
      if (!changed && call.starts_with("eventSource.post") && d.postedEvents.size() == c.changeAt) {
        changed = true;
        change(d);
      }
    };
    std::optional<HelperError> outcome;
    try {
      injectInput(d, aimed(row, json(c.events)), token);
    } catch (HelperError error) {
      outcome = error;
    }
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(postedSteps(d.postedEvents), c.posted);
  }
}

TEST_F(ExpectedTargetTest, ACancelThatCutsTheChecksShortAnswersCancelled) {
  // The cancel comes while the checks read the window, whose read then fails.
  desktop.onCall = [&](const std::string& call) {
    if (call.starts_with("windowServer.windowIncluding") && desktop.postedEvents.size() == 1) {
      token.cancel();
      desktop.closeWindow(42);
    }
  };
  EXPECT_EQ(failure(aimed(row42, {key("a", true), key("a", false), text("b")})),
            HelperError::canceled);
  EXPECT_EQ(postedSteps(desktop.postedEvents), (std::vector<std::string>{"a down", "a up"}));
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
