// The built helper on headless sway drives the desktop as a host asks it: text typed exactly
// into a focused Wayland terminal (accents, CJK, an emoji), refused for a window that is not
// focused, and captures of the display and of a window at their sizes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "support/read_file.h"
#include "support/sway_session.h"
#include "wayland/sway_reads.h"
#include "x11/helper_client.h"

namespace velmora::platform::wayland {
namespace {

using nlohmann::json;
using testing::ChildProcess;
using testing::readFile;
using x11test::Helper;

class HelperDrivesSway : public ::testing::Test {
 protected:
  HelperDrivesSway() { sway_.exportEnvironment(); }
  json rowTitled(Helper& helper, const std::string& title) {
    json row;
    EXPECT_TRUE(testing::eventually(
        [&] {
          for (const auto& candidate : helper.call("list", {{"limit", 64}})) {
            // Listed as "foot — TITLE": the owner's name leads, as on macOS.
            const std::string listed = candidate.value("title", "");
            if (listed.size() >= title.size() &&
                listed.compare(listed.size() - title.size(), title.size(), title) == 0) {
              row = candidate;
            }
          }
          return row.is_object();
        },
        std::chrono::seconds(10)))
        << helper.call("list", {{"limit", 64}}).dump();
    return row;
  }
  // The text, then the enter key (a line feed is no text the helper types).
  json typedLine(Helper& helper, const json& row, const std::string& text) {
    return helper.call(
        "input",
        {{"expected", row},
         {"events", json::array({{{"kind", "text"}, {"text", text}},
                                 {{"kind", "key"}, {"key", "enter"}, {"pressed", true}},
                                 {{"kind", "key"}, {"key", "enter"}, {"pressed", false}}})}});
  }

  testing::SwaySession sway_{x11test::unprivilegedUid};
};

TEST_F(HelperDrivesSway, TypesExactlyIntoTheFocusedTerminalAndRefusesAnotherWindow) {
  const auto file = sway_.folder() / "typed";
  ChildProcess reader(sway_.clientCommand(
      "foot", {"--title", "reader", "-e", "sh", "-c", "stty -echo; cat > " + file.string()}));
  ChildProcess other(sway_.clientCommand("foot", {"--title", "other"}));
  Helper helper;
  helper.process().readLine();
  // Both listed: sway has tiled them side by side, and the reader's row holds its place now.
  rowTitled(helper, "other");
  ASSERT_EQ(helper.call("focus", {{"expected", rowTitled(helper, "reader")}}), true) << helper.last;
  // The shell may start after its window shows: a line until it reads. The row is the one
  // listed now, as a host would read it before its input.
  json row;
  ASSERT_TRUE(testing::eventually(
      [&] {
        row = rowTitled(helper, "reader");
        typedLine(helper, row, "ready");
        return readFile(file).find("ready\n") != std::string::npos;
      },
      std::chrono::seconds(20)))
      << helper.last;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const std::size_t start = readFile(file).size();
  row = rowTitled(helper, "reader");
  const std::string text = "plain, àéîõü ß, 中文字 日本語 한국어, 😀👍";
  EXPECT_EQ(typedLine(helper, row, text), json({{"observedEventCount", 3}})) << helper.last;
  EXPECT_TRUE(
      testing::eventually([&] { return readFile(file).size() >= start + text.size() + 1; }));
  EXPECT_EQ(readFile(file).substr(start), text + "\n");

  // The other terminal is not focused: refused before anything is typed.
  const auto unfocused = rowTitled(helper, "other");
  EXPECT_TRUE(typedLine(helper, unfocused, "x").is_null());
  EXPECT_NE(helper.lastError(), "") << helper.last;
}

TEST_F(HelperDrivesSway, CapturesTheDisplayAndAWindowAtTheirSizes) {
  ChildProcess terminal(sway_.clientCommand("foot", {"--title", "shown"}));
  Helper helper;
  helper.process().readLine();
  rowTitled(helper, "shown");
  const auto displays = helper.call("displays");
  ASSERT_FALSE(displays.empty()) << helper.last;
  const auto shot = helper.call("capture", {{"displayId", displays[0]["displayId"]}});
  ASSERT_TRUE(shot.is_object()) << helper.last;
  const auto screen = x11test::decodedOf(shot);
  // Headless sway's one output, 1280x720 at scale 1.
  EXPECT_EQ(screen.width, 1280u) << displays[0];
  EXPECT_EQ(screen.height, 720u);
  // With grim's pixels, once the terminal has drawn what it draws at first (a frame of it may
  // come between the two pictures): a picture turned, shifted or with its channels swapped
  // never matches.
  std::size_t differing = 0;
  EXPECT_TRUE(testing::eventually([&] {
    const auto ours = helper.call("capture", {{"displayId", displays[0]["displayId"]}});
    const auto grim = grimShot(sway_, {});
    if (!ours.is_object() || !grim) return false;
    const auto mine = x11test::decodedOf(ours);
    if (mine.width != grim->width || mine.height != grim->height) return false;
    differing = 0;
    for (std::size_t i = 0; i < mine.rgb.size(); i += 3) {
      differing += std::memcmp(mine.rgb.data() + i, grim->rgb.data() + i, 3) != 0;
    }
    return differing == 0;
  })) << differing
      << " pixels differing from grim's";

  // A window just mapped may still be settling (its first configure, sway's layout): a host
  // whose row no longer holds lists again and asks again, as here.
  json row, window;
  ASSERT_TRUE(testing::eventually([&] {
    row = rowTitled(helper, "shown");
    window = helper.call("capture", {{"expected", row}});
    return window.is_object();
  })) << helper.last;
  const auto picture = x11test::decodedOf(window);
  EXPECT_EQ(picture.width, row["bounds"]["width"].get<std::uint32_t>()) << row;
  EXPECT_EQ(picture.height, row["bounds"]["height"].get<std::uint32_t>()) << row;
}

}  // namespace
}  // namespace velmora::platform::wayland
