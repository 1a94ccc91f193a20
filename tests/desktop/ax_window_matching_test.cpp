#include "desktop/ax_window_matching.h"

#include "desktop_fixture.h"

namespace velmora {
namespace {

using platform::Point;
using platform::Size;
using testing::AxAttributes;
using testing::AxRef;
using testing::ScriptedDesktop;

constexpr std::int32_t pid = 70;

// Two windows near the expected bounds (100, 100, 800, 600): "a" a little off, "b" exact.
class AxMatchingTest : public DesktopTest {
 protected:
  AxMatchingTest() {
    desktop.elements[app] = {{"AXWindows", std::vector<AxRef>{a, b}}};
    desktop.elements[a] = window({101, 99}, {802, 600}, "Report");
    desktop.elements[b] = window({100, 100}, {800, 600}, "Report final");
  }
  static AxAttributes window(Point position, Size size, std::string title) {
    return {{"AXPosition", position}, {"AXSize", size}, {"AXTitle", std::move(title)}};
  }
  std::optional<AxRef> match(const std::string& title) {
    const auto found = matchingAxWindow(desktop.accessibility(), ScriptedDesktop::element(app),
                                        BoundsRecord(platform::Rect{100, 100, 800, 600}), title);
    if (!found) return std::nullopt;
    return ScriptedDesktop::refOf(*found);
  }

  const AxRef app = AxRef::application(pid);
  const AxRef a{pid, "a"};
  const AxRef b{pid, "b"};
};

TEST_F(AxMatchingTest, AnExactTitleWinsOverOrderElseTheFirstBoundsMatch) {
  struct Case {
    const char* title;
    AxRef expected;
  };
  const Case cases[] = {
      {"Report final", b},   {"Report", a}, {"", a},
      {"report final", a},  // differs in case: not exact, the first candidate
      {"Something else", a},
  };
  for (const auto& c : cases) EXPECT_EQ(match(c.title), c.expected) << c.title;
}

TEST_F(AxMatchingTest, AWindowThatFailsAnyCheckIsSkippedAndTheNextMayMatch) {
  struct Case {
    const char* label;
    std::function<void(ScriptedDesktop&)> change;
  };
  const AxRef first = a;
  const Case cases[] = {
      {"width off by 3",
       [&](auto& d) {
         d.elements[first]["AXSize"] = Size{803, 600};
       }},
      {"left off by 3",
       [&](auto& d) {
         d.elements[first]["AXPosition"] = Point{103, 100};
       }},
      {"position unreadable", [&](auto& d) { d.elements[first].erase("AXPosition"); }},
      {"position read fails", [&](auto& d) { d.failCall(first, "accessibility.copyPoint"); }},
      {"size of point type",
       [&](auto& d) {
         d.elements[first]["AXSize"] = Point{800, 600};
       }},
      {"timeout cannot be set",
       [&](auto& d) { d.failCall(first, "accessibility.setMessagingTimeout"); }},
      {"implausible bounds",
       [&](auto& d) {
         d.elements[first]["AXSize"] = Size{0.2, 600};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    desktop.clearFailures();
    desktop.elements[a] = window({101, 99}, {802, 600}, "Report");
    c.change(desktop);
    EXPECT_EQ(match(""), b);
  }
}

TEST_F(AxMatchingTest, AnUnreadableTitleIsTheEmptyTitleAndTheWindowStaysACandidate) {
  desktop.failCall(a, "accessibility.copyString(AXTitle)");
  EXPECT_EQ(match("Nothing"), a);
}

TEST_F(AxMatchingTest, AnApplicationWhoseWindowListCannotBeReadMatchesNothing) {
  struct Case {
    const char* label;
    std::function<void(ScriptedDesktop&)> change;
  };
  const Case cases[] = {
      {"read fails", [](auto& d) { d.failCall("accessibility.copyElements(AXWindows)"); }},
      {"not a list",
       [&](auto& d) {
         d.elements[app]["AXWindows"] = AxRef{pid, "a"};
       }},
      {"timeout fails on the application",
       [&](auto& d) { d.failCall(app, "accessibility.setMessagingTimeout"); }},
      {"no window near the bounds",
       [&](auto& d) {
         d.elements[app]["AXWindows"] = std::vector<AxRef>{{pid, "gone"}};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    desktop.clearFailures();
    desktop.elements[app] = {{"AXWindows", std::vector<AxRef>{a, b}}};
    c.change(desktop);
    EXPECT_EQ(match("Report final"), std::nullopt);
  }
}

TEST_F(AxMatchingTest, EveryReadIsBoundedByTheMessagingTimeout) {
  match("");
  // The window list, then position, size and title of each of the two windows.
  EXPECT_EQ(desktop.callCount("accessibility.setMessagingTimeout"), 7u);
  EXPECT_EQ(desktop.callCount("accessibility.copyElements"), 1u);
  EXPECT_EQ(desktop.callCount("accessibility.copyPoint"), 2u);
  EXPECT_EQ(desktop.callCount("accessibility.copySize"), 2u);
  EXPECT_EQ(desktop.callCount("accessibility.copyString"), 2u);
}

}  // namespace
}  // namespace velmora
