// The script is refused as a whole: no event source is made and nothing is posted.
#include <gtest/gtest.h>

#include <string>

#include "input/input_fixture.h"

namespace velmora::input_test {
namespace {

std::string repeated(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

json events(int count) {
  json list = json::array();
  for (int i = 0; i < count; ++i) list.push_back(move(10, 10));
  return list;
}

struct ScriptCase {
  const char* label;
  json args;
};

class InputScriptTest : public InputFixture {};

TEST_F(InputScriptTest, RefusedScriptsPostNothing) {
  const json bounds = rectangle(0, 0, 100, 100);
  const ScriptCase cases[] = {
      {"empty arguments", json::object()},
      {"no events", {{"bounds", bounds}}},
      {"events not a list", {{"events", move(1, 1)}, {"bounds", bounds}}},
      {"empty list", inBounds(json::array())},
      {"129 events", inBounds(events(129))},
      {"a string in the list", inBounds({move(1, 1), "pointer_move"})},
      {"bounds as a list and no window", {{"events", {move(1, 1)}}, {"bounds", {0, 0, 100, 100}}}},
      {"expected not an object and no bounds", {{"events", {move(1, 1)}}, {"expected", "42"}}},
      {"an expected window beside invalid bounds",
       {{"events", {move(1, 1)}},
        {"expected", {{"windowId", "42"}}},
        {"bounds", rectangle(0, 0, 0, 10)}}},
      {"empty event", inBounds({json::object()})},
      {"no kind", inBounds({{{"x", 1}, {"y", 1}}})},
      {"kind not a string", inBounds({{{"kind", 1}, {"x", 1}, {"y", 1}}})},
      {"unknown kind", inBounds({{{"kind", "pointer_click"}, {"x", 1}, {"y", 1}}})},
      {"kind of another case", inBounds({{{"kind", "Pointer_move"}, {"x", 1}, {"y", 1}}})},
      {"move without y", inBounds({{{"kind", "pointer_move"}, {"x", 1}}})},
      {"move with a boolean x", inBounds({{{"kind", "pointer_move"}, {"x", true}, {"y", 1}}})},
      {"move with text y", inBounds({{{"kind", "pointer_move"}, {"x", 1}, {"y", "1"}}})},
      {"scroll 0, 0", inBounds({scroll(0, 0)})},
      {"scroll 60", inBounds({scroll(60, 0)})},
      {"scroll 1320", inBounds({scroll(1320, 0)})},
      {"scroll -1320", inBounds({scroll(0, -1320)})},
      {"scroll 120.5", inBounds({scroll(120.5, 0)})},
      {"scroll without delta_y", inBounds({{{"kind", "pointer_scroll"}, {"delta_x", 120}}})},
      {"button name left", inBounds({button("left", true), button("left", false)})},
      {"button not a string",
       inBounds({{{"kind", "pointer_button"}, {"button", 0}, {"pressed", true}}})},
      {"pressed as a number",
       inBounds({{{"kind", "pointer_button"}, {"button", "primary"}, {"pressed", 1}}})},
      {"pressed missing", inBounds({{{"kind", "key"}, {"key", "a"}}})},
      {"upper-case A", inBounds({key("A", true), key("A", false)})},
      {"Enter", inBounds({key("Enter", true), key("Enter", false)})},
      {"f1", inBounds({key("f1", true), key("f1", false)})},
      {"key not a string", inBounds({{{"kind", "key"}, {"key", 0}, {"pressed", true}}})},
      {"a pressed twice", inBounds({key("a", true), key("a", true), key("a", false)})},
      {"shift released unpressed", inBounds({key("shift", false)})},
      {"a second button held", inBounds({button("primary", true), button("secondary", true),
                                         button("secondary", false), button("primary", false)})},
      {"the same button twice", inBounds({button("primary", true), button("primary", true)})},
      {"button released unpressed", inBounds({button("middle", false)})},
      {"command never released", inBounds({key("command", true), key("a", true), key("a", false)})},
      {"button never released", inBounds({button("primary", true)})},
      {"text while shift is held", inBounds({key("shift", true), text("a"), key("shift", false)})},
      {"text while a button is held",
       inBounds({button("primary", true), text("a"), button("primary", false)})},
      {"text missing", inBounds({{{"kind", "text"}}})},
      {"text not a string", inBounds({{{"kind", "text"}, {"text", 5}}})},
      {"empty text", inBounds({text("")})},
      {"line feed", inBounds({text("two\nwords")})},
      {"tab", inBounds({text("a\tb")})},
      {"U+0085", inBounds({text("a\u0085b")})},
      {"U+007F", inBounds({text("a\x7f")})},
      {"4097 units", inBounds({text(std::string(4097, 'a'))})},
      {"2049 emoji", inBounds({text(repeated("\U0001F600", 2049))})},
      {"3000 and 1097 units",
       inBounds({text(std::string(3000, 'a')), text(std::string(1097, 'b'))})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    desktop.calls.clear();
    EXPECT_EQ(failure(c.args), HelperError::invalidRequest);
    EXPECT_FALSE(desktop.called("eventPosting.")) << "the desktop was touched";
    EXPECT_FALSE(desktop.called("workspace.")) << "a guard ran";
    EXPECT_TRUE(desktop.postedEvents.empty());
  }
}

TEST_F(InputScriptTest, AcceptedScripts) {
  const ScriptCase cases[] = {
      {"128 events", inBounds(events(128))},
      {"scroll 0, 120", inBounds({scroll(0, 120)})},
      {"scroll -1200, 0", inBounds({scroll(-1200, 0)})},
      {"scroll 240, -360", inBounds({scroll(240, -360)})},
      {"scroll 120.0", inBounds({scroll(120.0, 0)})},
      {"one button after the other",
       inBounds({button("primary", true), button("primary", false), button("secondary", true),
                 button("secondary", false)})},
      {"modifiers nested", inBounds({key("command", true), key("shift", true), key("z", true),
                                     key("z", false), key("shift", false), key("command", false)})},
      {"five letters", inBounds({text("hello")})},
      {"2048 emoji", inBounds({text(repeated("\U0001F600", 2048))})},
      {"3000 and 1096 units",
       inBounds({text(std::string(3000, 'a')), text(std::string(1096, 'b'))})},
      {"extra fields ignored",
       {{"events",
         {{{"kind", "key"}, {"key", "a"}, {"pressed", true}, {"note", 1}}, key("a", false)}},
        {"bounds", rectangle(0, 0, 100, 100)},
        {"extra", true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(failure(c.args), std::nullopt);
  }
}

TEST_F(InputScriptTest, PermissionIsCheckedBeforeTheArguments) {
  desktop.permissions.accessibility = false;
  EXPECT_EQ(failure(json::object()), HelperError::accessibilityPermissionRequired);
  EXPECT_EQ(failure(inBounds({move(10, 10)})), HelperError::accessibilityPermissionRequired);
  EXPECT_TRUE(desktop.postedEvents.empty());
}

}  // namespace
}  // namespace velmora::input_test
