// What the desktop receives for a script, read from the scripted desktop's posted events.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "input/input_fixture.h"

namespace velmora::input_test {
namespace {

using platform::InputEventType;
using platform::MouseButton;
using testing::PostedEvent;
namespace posted = testing::posted;
namespace flag = platform::event_flags;

std::vector<std::int64_t> clickStates(const std::vector<PostedEvent>& events) {
  std::vector<std::int64_t> states;
  for (const auto& event : events) {
    if (event.type != InputEventType::mouseMoved) states.push_back(event.clickState);
  }
  return states;
}

class EventPostingTest : public InputFixture {};

TEST_F(EventPostingTest, AClickIsAMoveThenPressAndReleaseAtThePointer) {
  const auto result =
      run(inBounds({move(10, 20), button("primary", true), button("primary", false)}));
  EXPECT_EQ(result, (json{{"observedEventCount", 3}}));
  EXPECT_EQ(
      desktop.postedEvents,
      (std::vector{posted::mouse(InputEventType::mouseMoved, {10, 20}),
                   posted::mouse(InputEventType::leftMouseDown, {10, 20}, MouseButton::left, 1),
                   posted::mouse(InputEventType::leftMouseUp, {10, 20}, MouseButton::left, 1)}));
}

TEST_F(EventPostingTest, ClickCountingSpansOneRequestOnly) {
  const json pair[] = {button("primary", true), button("primary", false)};
  json three = json::array({move(10, 10)});
  for (int i = 0; i < 3; ++i) {
    for (const auto& e : pair) three.push_back(e);
  }
  run(inBounds(three));
  EXPECT_EQ(clickStates(desktop.postedEvents), (std::vector<std::int64_t>{1, 1, 2, 2, 2, 2}));

  desktop.postedEvents.clear();
  run(inBounds({move(10, 10), pair[0], pair[1]}));
  run(inBounds({pair[0], pair[1]}));
  EXPECT_EQ(clickStates(desktop.postedEvents), (std::vector<std::int64_t>{1, 1, 1, 1}));
}

struct SecondPress {
  const char* label;
  std::vector<json> between;  // events between the first click and the second press
  const char* second;         // the second button
  double doubleClickSeconds;
  std::vector<std::int64_t> expected;
};

TEST_F(EventPostingTest, ASecondPressCountsOnlyWhenCloseQuickAndTheSameButton) {
  const SecondPress cases[] = {
      {"2 points away", {move(12, 12)}, "primary", 0.5, {1, 1, 2, 2}},
      {"3 points away", {move(13, 10)}, "primary", 0.5, {1, 1, 1, 1}},
      {"another button", {}, "secondary", 0.5, {1, 1, 1, 1}},
      {"slower than the double-click time", {}, "primary", 0.01, {1, 1, 1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    testing::ScriptedDesktop fresh;
    fresh.permissions.accessibility = true;
    fresh.doubleClickSeconds = c.doubleClickSeconds;
    fresh.time.setAutoAdvance(0.05);  // a few tenths of a second between presses at most
    json script = {move(10, 10), button("primary", true), button("primary", false)};
    for (const auto& e : c.between) script.push_back(e);
    script.push_back(button(c.second, true));
    script.push_back(button(c.second, false));
    injectInput(fresh, inBounds(script), token);
    EXPECT_EQ(clickStates(fresh.postedEvents), c.expected);
  }
}

TEST_F(EventPostingTest, MovesWithAButtonHeldAreDrags) {
  const std::tuple<const char*, MouseButton, InputEventType, InputEventType, InputEventType>
      cases[] = {
          {"primary", MouseButton::left, InputEventType::leftMouseDown,
           InputEventType::leftMouseDragged, InputEventType::leftMouseUp},
          {"secondary", MouseButton::right, InputEventType::rightMouseDown,
           InputEventType::rightMouseDragged, InputEventType::rightMouseUp},
          {"middle", MouseButton::center, InputEventType::otherMouseDown,
           InputEventType::otherMouseDragged, InputEventType::otherMouseUp},
      };
  for (const auto& [name, which, down, drag, up] : cases) {
    SCOPED_TRACE(name);
    desktop.postedEvents.clear();
    run(inBounds(
        {move(10, 10), button(name, true), move(30, 40), button(name, false), move(5, 5)}));
    EXPECT_EQ(
        desktop.postedEvents,
        (std::vector{posted::mouse(InputEventType::mouseMoved, {10, 10}),
                     posted::mouse(down, {10, 10}, which, 1), posted::mouse(drag, {30, 40}, which),
                     posted::mouse(up, {30, 40}, which, 1),
                     posted::mouse(InputEventType::mouseMoved, {5, 5})}));
  }
}

TEST_F(EventPostingTest, HeldModifiersFlagEveryEventUntilTheirRelease) {
  run(inBounds({key("shift", true), key("a", true), key("a", false), scroll(0, 120),
                key("shift", false), key("a", true), key("a", false)}));
  EXPECT_EQ(
      desktop.postedEvents,
      (std::vector{posted::key("shift", 56, true, flag::shift),
                   posted::key("a", 0, true, flag::shift), posted::key("a", 0, false, flag::shift),
                   posted::scroll(120, 0, flag::shift), posted::key("shift", 56, false),
                   posted::key("a", 0, true), posted::key("a", 0, false)}));

  desktop.postedEvents.clear();
  run(inBounds({key("command", true), key("control", true), key("alt", true), move(1, 1),
                key("control", false), key("alt", false), key("command", false)}));
  EXPECT_EQ(desktop.postedEvents.at(3),
            posted::mouse(InputEventType::mouseMoved, {1, 1}, MouseButton::left, 0,
                          flag::command | flag::control | flag::alternate));
  EXPECT_EQ(desktop.postedEvents.at(4).flags, flag::command | flag::alternate);
}

TEST_F(EventPostingTest, ScrollsPassTheirPixelDeltasVerticalFirst) {
  run(inBounds({scroll(0, 120), scroll(240, -360), scroll(-1200, 0)}));
  EXPECT_EQ(desktop.postedEvents, (std::vector{posted::scroll(120, 0), posted::scroll(-360, 240),
                                               posted::scroll(0, -1200)}));
}

TEST_F(EventPostingTest, TextIsTypedOneUserPerceivedCharacterAtATime) {
  const std::pair<const char*, std::vector<std::u16string>> cases[] = {
      {"ab", {u"a", u"b"}},
      {"e\u0301", {u"e\u0301"}},
      {"\U0001F600", {u"\U0001F600"}},
      {"\U0001F469\u200D\U0001F4BB!", {u"\U0001F469\u200D\U0001F4BB", u"!"}},
      {"\U0001F1EB\U0001F1F7", {u"\U0001F1EB\U0001F1F7"}},
  };
  for (const auto& [typed, clusters] : cases) {
    SCOPED_TRACE(typed);
    desktop.postedEvents.clear();
    run(inBounds({text(typed)}));
    std::vector<PostedEvent> expected;
    for (const auto& cluster : clusters) expected.push_back(posted::text(cluster));
    EXPECT_EQ(desktop.postedEvents, expected);
  }
  EXPECT_EQ(posted::text(u"e\u0301").text.size(), 2u);
  EXPECT_EQ(posted::text(u"\U0001F600").text.size(), 2u);
}

// The checks before each event and each character are one look at the desktop: they share a
// moment, and nothing is posted while one is open.
TEST_F(EventPostingTest, ChecksShareAMomentThatEndsBeforeAnythingIsPosted) {
  desktop.calls.clear();
  run(inBounds({move(10, 10), text("ab")}));
  int open = 0, moments = 0;
  bool guardInside = false;
  for (const auto& call : desktop.calls) {
    if (call == "moment.begin") {
      ++open;
      ++moments;
    } else if (call == "moment.end") {
      --open;
    } else if (call.rfind("eventSource.", 0) == 0) {
      EXPECT_EQ(open, 0) << call << " inside a moment";
    } else if (call == "workspace.frontmostApplicationPid") {
      guardInside |= open == 1;
    }
  }
  EXPECT_EQ(open, 0);
  EXPECT_TRUE(guardInside);
  // Before each of the two events, before each of the two characters, after the last event.
  EXPECT_EQ(moments, 5);
}

TEST_F(EventPostingTest, ATextIsAnnouncedOnceItsFirstCharacterMayBeTyped) {
  desktop.calls.clear();
  run(inBounds({text("aé😀"), text("b")}));
  // The first text announces the whole script's, so the keymap changes before any character.
  EXPECT_EQ(desktop.preparedTexts, (std::vector<std::u16string>{u"aé😀b", u"b"}));
  // After the checks of the event and of its first character, before that character.
  const auto prepared =
      std::find(desktop.calls.begin(), desktop.calls.end(), "eventSource.prepareText");
  EXPECT_EQ(std::count(desktop.calls.begin(), prepared, "moment.end"), 2);
  EXPECT_EQ(std::count(desktop.calls.begin(), prepared, "eventSource.post(typedText)"), 0);

  // Refused at its first character: nothing at all reaches the source.
  desktop.preparedTexts.clear();
  desktop.postedEvents.clear();
  desktop.frontmostPid = hostPid;
  EXPECT_EQ(failure(inBounds({text("abc")})), HelperError::secureInputActive);
  EXPECT_TRUE(desktop.preparedTexts.empty());
  EXPECT_TRUE(desktop.postedEvents.empty());
}

TEST_F(EventPostingTest, CancellingDuringTextStopsBeforeTheNextCharacter) {
  int typed = 0;
  desktop.onCall = [&](const std::string& call) {
    if (call == "eventSource.post(typedText)" && ++typed == 5) token.cancel();
  };
  EXPECT_EQ(failure(inBounds({text(std::string(1000, 'x'))})), HelperError::canceled);
  EXPECT_EQ(desktop.postedEvents.size(), 5u);
}

TEST_F(EventPostingTest, AFailurePartWayKeepsWhatWasPostedAndReleasesWhatIsHeld) {
  EXPECT_EQ(
      failure(inBounds({key("shift", true), move(10, 10), move(100, 10), key("shift", false)})),
      HelperError::invalidRequest);
  EXPECT_EQ(desktop.postedEvents, (std::vector{posted::key("shift", 56, true, flag::shift),
                                               posted::mouse(InputEventType::mouseMoved, {10, 10},
                                                             MouseButton::left, 0, flag::shift),
                                               posted::key("shift", 56, false)}));

  desktop.postedEvents.clear();
  EXPECT_EQ(failure(inBounds({move(10, 10), key("alt", true), button("middle", true),
                              key("z", true), move(-1, 10), key("z", false),
                              button("middle", false), key("alt", false)})),
            HelperError::invalidRequest);
  const std::vector<PostedEvent> released(desktop.postedEvents.end() - 3,
                                          desktop.postedEvents.end());
  EXPECT_EQ(
      released,
      (std::vector{posted::key("alt", 58, false), posted::key("z", 6, false),
                   posted::mouse(InputEventType::otherMouseUp, {10, 10}, MouseButton::center)}));
}

TEST_F(EventPostingTest, PlatformFailuresAreOperationFailures) {
  struct Case {
    const char* label;
    std::function<void(testing::ScriptedDesktop&)> arrange;
    std::vector<json> events;
    std::size_t postedBefore;
  };
  const Case cases[] = {
      {"no event source", [](auto& d) { d.eventSourceUnavailable = true; }, {move(1, 1)}, 0},
      {"a key cannot be posted",
       [](auto& d) { d.unpostableEvents = {InputEventType::keyUp}; },
       {key("a", true), key("a", false)},
       1},
      {"the pointer cannot be read",
       [](auto& d) {
         d.mouseEventsMovePointer = false;
         d.pointer.reset();
       },
       {move(1, 1), button("primary", true), button("primary", false)},
       1},
      {"the pointer is outside for a press",
       [](auto& d) {
         d.mouseEventsMovePointer = false;
         d.pointer = platform::Point{200, 1};
       },
       {move(1, 1), button("primary", true), button("primary", false)},
       1},
      {"the pointer is outside for a scroll",
       [](auto& d) {
         d.pointer = platform::Point{-1, 1};
       },
       {scroll(0, 120)},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    testing::ScriptedDesktop fresh;
    fresh.permissions.accessibility = true;
    fresh.pointer = platform::Point{50, 50};
    c.arrange(fresh);
    try {
      injectInput(fresh, inBounds(json(c.events)), token);
      ADD_FAILURE() << "succeeded";
    } catch (HelperError error) {
      EXPECT_EQ(error, HelperError::operationFailed);
    }
    EXPECT_EQ(fresh.postedEvents.size(), c.postedBefore);
  }
}

TEST_F(EventPostingTest, APointerThatDoesNotArriveDelaysTheScriptATenthOfASecondAtMost) {
  desktop.mouseEventsMovePointer = false;
  run(inBounds({move(10, 10), key("a", true), key("a", false)}));
  EXPECT_EQ(desktop.postedEvents.size(), 3u);
  const auto sleeps = desktop.time.sleeps();
  ASSERT_FALSE(sleeps.empty());
  std::chrono::microseconds total{0};
  for (const auto pause : sleeps) {
    EXPECT_EQ(pause, std::chrono::microseconds(2000));
    total += pause;
  }
  // The deadline is checked before each poll, so the last pause may end just past it.
  EXPECT_LE(total, std::chrono::milliseconds(102));
  EXPECT_GE(total, std::chrono::milliseconds(98));
}

}  // namespace
}  // namespace velmora::input_test
