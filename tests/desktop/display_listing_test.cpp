#include "desktop/display_listing.h"

#include "desktop_fixture.h"

namespace velmora {
namespace {

using nlohmann::json;
using testing::Display;

Display display(std::uint32_t id, platform::Rect bounds = {0, 0, 1440, 900},
                std::uint64_t wide = 2880, std::uint64_t high = 1800) {
  return Display{id, bounds, wide, high};
}

class DisplayListingTest : public DesktopTest {
 protected:
  std::vector<std::string> ids() {
    std::vector<std::string> result;
    for (const auto& d : listDisplays(desktop)) result.push_back(d["displayId"]);
    return result;
  }
};

TEST_F(DisplayListingTest, ADisplayGivesItsSixKeys) {
  desktop.displays = {display(5, {-1440, 0, 1440, 900})};
  EXPECT_EQ(
      listDisplays(desktop),
      (json::array({{{"displayId", "5"},
                     {"isMain", true},
                     {"scaleFactor", 2.0},
                     {"bounds", {{"left", -1440}, {"top", 0}, {"width", 1440}, {"height", 900}}},
                     {"pixelWidth", 2880},
                     {"pixelHeight", 1800}}})));
}

TEST_F(DisplayListingTest, DisplaysComeInAscendingIdOrderAndTheMainOneIsMarked) {
  desktop.displays = {display(3), display(4294967295u, {1440, 0, 1920, 1080}, 1920, 1080),
                      display(1), display(2)};
  desktop.mainDisplay = 2;
  const auto listed = listDisplays(desktop);
  EXPECT_EQ(ids(), (std::vector<std::string>{"1", "2", "3", "4294967295"}));
  for (const auto& d : listed) EXPECT_EQ(d["isMain"], d["displayId"] == "2") << d;
  EXPECT_EQ(listed[3]["scaleFactor"], 1.0);
}

TEST_F(DisplayListingTest, ImplausibleDisplaysAreLeftOutWithoutReordering) {
  struct Case {
    const char* label;
    Display odd;
  };
  const Case cases[] = {
      {"17000 pixels wide", display(2, {0, 0, 8500, 900}, 17000, 1800)},
      {"zero pixels high", display(2, {0, 0, 1440, 900}, 2880, 0)},
      {"scale 4.5", display(2, {0, 0, 400, 900}, 1800, 1800)},
      {"scale 0.4", display(2, {0, 0, 1000, 900}, 400, 1800)},
      {"origin beyond 100000 points", display(2, {100001, 0, 1440, 900})},
      {"unknown to the bounds query", display(2, {0, 0, 0, 0})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    desktop.displays = {display(3), c.odd, display(1)};
    desktop.mainDisplay = 2;
    EXPECT_EQ(ids(), (std::vector<std::string>{"1", "3"}));
    // The main display was left out: no entry claims to be it.
    for (const auto& d : listDisplays(desktop)) EXPECT_EQ(d["isMain"], false);
  }
}

TEST_F(DisplayListingTest, ScaleBoundsAreInclusive) {
  desktop.displays = {display(1, {0, 0, 400, 900}, 1600, 1800),
                      display(2, {0, 0, 1000, 900}, 500, 450)};
  EXPECT_EQ(ids(), (std::vector<std::string>{"1", "2"}));
}

TEST_F(DisplayListingTest, AFailingServiceOrTooManyDisplaysGiveAnEmptyList) {
  struct Case {
    const char* label;
    std::size_t count;
    std::function<void(testing::ScriptedDesktop&)> change;
    std::size_t expected;
  };
  const Case cases[] = {
      {"32 displays are handled", 32, [](auto&) {}, 32},
      {"33 displays: nothing, not 32", 33, [](auto&) {}, 0},
      {"no display", 0, [](auto&) {}, 0},
      {"count fails", 2, [](auto& d) { d.displayCountFails = true; }, 0},
      {"list fails", 2, [](auto& d) { d.displayListFails = true; }, 0},
      {"count call fails", 2, [](auto& d) { d.failCall("windowServer.activeDisplayCount"); }, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    testing::ScriptedDesktop d;
    for (std::size_t i = 0; i < c.count; ++i) d.displays.push_back(display(100 - i));
    c.change(d);
    EXPECT_EQ(listDisplays(d).size(), c.expected);
  }
}

}  // namespace
}  // namespace velmora
