// sway's tree read into windows in drawing order (which are shown, which covered), and the join
// of those windows with the toplevel list, on small fixtures.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/wayland/windows/sway_tree.h"
#include "platform/wayland/windows/window_join.h"

namespace velmora::platform::wayland {
namespace {

using nlohmann::json;

json rect(int x, int y, int w, int h) { return {{"x", x}, {"y", y}, {"width", w}, {"height", h}}; }

json view(int id, const std::string& title, json r, bool visible = true, int fullscreen = 0) {
  return {{"id", id},
          {"type", "con"},
          {"name", title},
          {"pid", 100 + id},
          {"app_id", "foot"},
          {"shell", "xdg_shell"},
          {"visible", visible},
          {"focused", false},
          {"fullscreen_mode", fullscreen},
          {"rect", r},
          {"window_rect", rect(0, 0, r["width"], r["height"])},
          {"deco_rect", rect(0, 0, r["width"], 20)}};
}

// One output of 1000x800 whose workspace "1" is shown, "2" not; the usable area stops 30 short
// of the bottom (a panel).
std::string treeWith(json tiled, json floating, json hidden = json::array()) {
  const json shown{{"type", "workspace"},
                   {"name", "1"},
                   {"rect", rect(0, 0, 1000, 770)},
                   {"nodes", tiled},
                   {"floating_nodes", floating}};
  const json other{{"type", "workspace"},
                   {"name", "2"},
                   {"rect", rect(0, 0, 1000, 770)},
                   {"nodes", hidden},
                   {"floating_nodes", json::array()}};
  const json output{{"type", "output"},
                    {"name", "OUT-1"},
                    {"active", true},
                    {"current_workspace", "1"},
                    {"nodes", {shown, other}}};
  return json{{"type", "root"}, {"nodes", {output}}}.dump();
}

TEST(SwayTree, DrawingOrderAndWhatCoversWhat) {
  const auto text = treeWith(
      {view(1, "left", rect(0, 20, 500, 750)), view(2, "right", rect(500, 20, 500, 750))},
      // floating, in sway's list order: the last is drawn on top
      {view(3, "under", rect(600, 100, 100, 100)), view(4, "over", rect(650, 150, 100, 100)),
       view(5, "past the panel", rect(100, 700, 100, 100))},
      {view(6, "elsewhere", rect(0, 20, 1000, 750), false)});
  const auto windows = parseSwayTree(text);
  ASSERT_TRUE(windows);
  std::vector<std::string> order;
  for (const auto& window : *windows) order.push_back(window.title);
  EXPECT_EQ(order, (std::vector<std::string>{"past the panel", "over", "under", "left", "right",
                                             "elsewhere"}));
  const std::map<std::string, bool> unobscured{{"past the panel", false},  // runs under the panel
                                               {"over", true},
                                               {"under", false},  // "over" covers a corner of it
                                               {"left", false},   // "past the panel" lies on it
                                               {"right", false},  // the floating ones lie on it
                                               {"elsewhere", false}};
  for (const auto& window : *windows) {
    EXPECT_EQ(window.unobscured, unobscured.at(window.title)) << window.title;
    EXPECT_EQ(window.visible, window.title != "elsewhere") << window.title;
  }
  EXPECT_EQ((*windows)[1].bounds, (Rect{650, 150, 100, 100}));
  EXPECT_EQ((*windows)[1].pid, 104);
  EXPECT_EQ((*windows)[1].output, "OUT-1");
}

TEST(SwayTree, AFullscreenWindowIsInFrontAndOverThePanel) {
  const auto windows =
      parseSwayTree(treeWith({view(1, "tiled", rect(0, 20, 1000, 750), false),
                              view(2, "whole screen", rect(0, 0, 1000, 800), true, 1)},
                             json::array()));
  ASSERT_TRUE(windows);
  EXPECT_EQ((*windows)[0].title, "whole screen");
  EXPECT_TRUE((*windows)[0].unobscured);
  EXPECT_FALSE((*windows)[1].visible);
}

TEST(SwayTree, WhatIsNotATreeIsRefused) {
  for (const std::string& text :
       std::vector<std::string>{"", "[", "42", "not json", std::string(100000, '[')}) {
    EXPECT_FALSE(parseSwayTree(text)) << text.substr(0, 20);
  }
}

SwayWindow window(std::uint32_t id, std::string appId, std::string title, bool focused = false,
                  bool fullscreen = false) {
  SwayWindow w;
  w.id = id;
  w.appId = std::move(appId);
  w.title = std::move(title);
  w.focused = focused;
  w.fullscreen = fullscreen;
  return w;
}

Toplevel toplevel(std::uint64_t serial, std::string appId, std::string title,
                  bool activated = false, bool fullscreen = false) {
  Toplevel t;
  t.serial = serial;
  t.appId = std::move(appId);
  t.title = std::move(title);
  t.activated = activated;
  t.fullscreen = fullscreen;
  return t;
}

TEST(WindowJoin, JoinsOnlyWhatIsToldApart) {
  struct Case {
    const char* what;
    std::vector<SwayWindow> windows;
    std::vector<Toplevel> toplevels;
    std::vector<std::uint64_t> serials;
  };
  const Case cases[] = {
      {"app_id and title, an Xwayland class among them",
       {window(5, "foot", "a"), window(6, "XTerm", "a")},
       {toplevel(2, "XTerm", "a"), toplevel(1, "foot", "a")},
       {1, 2}},
      {"alike windows, none focused: neither is guessed",
       {window(5, "foot", "foot"), window(6, "foot", "foot")},
       {toplevel(1, "foot", "foot"), toplevel(2, "foot", "foot")},
       {0, 0}},
      {"alike windows: the focused one is the activated toplevel",
       {window(5, "foot", "foot"), window(6, "foot", "foot", true)},
       {toplevel(1, "foot", "foot", true), toplevel(2, "foot", "foot")},
       {0, 1}},
      {"alike windows: the one fullscreen on both sides",
       {window(5, "foot", "foot", false, true), window(6, "foot", "foot")},
       {toplevel(1, "foot", "foot"), toplevel(2, "foot", "foot", false, true)},
       {2, 0}},
      {"an activated toplevel of another application is not the focused window",
       {window(5, "foot", "x", true), window(6, "foot", "x")},
       {toplevel(1, "zenity", "y", true)},
       {0, 0}},
      {"a window not yet announced as a toplevel",
       {window(5, "foot", "a"), window(6, "foot", "b")},
       {toplevel(1, "foot", "a")},
       {1, 0}},
  };
  for (const auto& c : cases) {
    WindowJoin join;
    EXPECT_EQ(join.join(c.windows, c.toplevels), c.serials) << c.what;
  }
}

// Told apart once, a window stays joined when its title becomes another's; once the other closed,
// the one alike left on each side are joined afresh.
TEST(WindowJoin, APairProvenOnceHoldsWhileBothAreThere) {
  WindowJoin join;
  EXPECT_EQ(join.join({window(5, "foot", "a"), window(6, "foot", "b")},
                      {toplevel(1, "foot", "a"), toplevel(2, "foot", "b")}),
            (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(join.join({window(5, "foot", "same"), window(6, "foot", "same")},
                      {toplevel(2, "foot", "same"), toplevel(1, "foot", "same")}),
            (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(join.join({window(6, "foot", "same"), window(7, "foot", "same")},
                      {toplevel(2, "foot", "same"), toplevel(3, "foot", "same")}),
            (std::vector<std::uint64_t>{2, 3}));
}

}  // namespace
}  // namespace velmora::platform::wayland
