// velmora-ctl against the built helper on a private Xvfb with openbox and a fixture window,
// run as an unprivileged user the way a person runs it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "ctl/ctl_runner.h"
#include "support/x_session.h"

namespace velmora::ctltest {
namespace {

using nlohmann::json;
using testing::eventually;
using testing::XSession;

class CtlOnX11 : public ::testing::Test {
 protected:
  CtlOnX11() : alpha_(session_.startFixture({"--title", "Alpha", "--geometry", "300x200+40+50"})) {}

  CtlRun ctl(const std::vector<std::string>& args, const std::string& input = "") {
    return runCtl(args, {session_.display(), unprivilegedUid, {}}, input);
  }
  std::string alphaId() const { return std::to_string(alpha_.window); }
  std::string alphaHex() const {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", alpha_.window);
    return text;
  }
  XSession session_;
  testing::FixtureClient& alpha_;
};

TEST_F(CtlOnX11, ListShowsTheFixtureWindowAndFindsItByTitle) {
  const auto raw = ctl({"--json", "list"});
  ASSERT_EQ(raw.status, 0) << raw.err;
  const auto rows = json::parse(raw.out);
  const auto row = std::find_if(rows.begin(), rows.end(),
                                [&](const json& r) { return r["windowId"] == alphaId(); });
  ASSERT_NE(row, rows.end()) << raw.out;
  EXPECT_EQ((*row)["title"], "fixture_window — Alpha");

  const auto ids = ctl({"list", "--title", "alpha", "--ids"});
  EXPECT_EQ(ids.status, 0) << ids.err;
  EXPECT_EQ(ids.out, alphaId() + "\n");

  const auto table = ctl({"list"});
  EXPECT_NE(table.out.find(alphaId() + "  " + alphaHex()), std::string::npos) << table.out;
}

TEST_F(CtlOnX11, ObserveAndFocusTheWindowByItsDecimalOrHexId) {
  const auto observed = ctl({"observe", "--window", alphaHex()});
  EXPECT_EQ(observed.status, 0) << observed.err;
  EXPECT_NE(observed.out.find("Alpha"), std::string::npos) << observed.out;

  const auto focused = ctl({"focus", "--window", alphaId()});
  EXPECT_EQ(focused.status, 0) << focused.err;
  EXPECT_EQ(focused.out, "window " + alphaId() + " is focused\n");
  EXPECT_TRUE(eventually([&] { return session_.activeWindow() == alpha_.window; }));

  const auto absent = ctl({"focus", "--window", "0x7ffffff0"});
  EXPECT_EQ(absent.status, 4);
  EXPECT_NE(absent.err.find("is not among the listed windows"), std::string::npos) << absent.err;
}

TEST_F(CtlOnX11, DisplaysShowsTheOneScreen) {
  const auto raw = ctl({"--json", "displays"});
  ASSERT_EQ(raw.status, 0) << raw.err;
  const auto displays = json::parse(raw.out);
  ASSERT_EQ(displays.size(), 1u) << raw.out;
  EXPECT_EQ(displays[0]["isMain"], true);
  EXPECT_EQ(displays[0]["bounds"],
            (json{{"left", 0}, {"top", 0}, {"width", 1280}, {"height", 800}}));
}

TEST_F(CtlOnX11, InteractiveModeListsTheWindows) {
  const auto run = ctl({"shell"}, "{\"operation\":\"list\",\"args\":{\"limit\":5}}\n");
  EXPECT_EQ(run.status, 0) << run.err;
  const auto second = run.out.substr(run.out.find('\n') + 1);
  const auto packet = json::parse(second);
  EXPECT_EQ(packet["ok"], true);
  EXPECT_NE(packet["result"].dump().find("Alpha\""), std::string::npos) << second;
}

TEST_F(CtlOnX11, CaptureWritesAPngOfTheWindowAndOfTheScreen) {
  namespace fs = std::filesystem;
  std::string pattern = (fs::temp_directory_path() / "velmora-ctl-x11-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path folder = pattern;
  // The unprivileged user writes the files.
  fs::permissions(folder, fs::perms::all);
  const auto read = [](const fs::path& file) {
    std::ifstream stream(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(stream)), {});
  };
  const auto window = ctl({"capture", "--window", alphaId(), "-o", (folder / "w.png").string()});
  const auto screen = ctl({"capture", "--display", "main", "-o", (folder / "s.png").string()});
  const std::string signature("\x89PNG\r\n\x1a\n", 8);
  EXPECT_EQ(window.status, 0) << window.err;
  EXPECT_NE(window.out.find("pixels of window " + alphaId()), std::string::npos) << window.out;
  EXPECT_EQ(read(folder / "w.png").substr(0, 8), signature);
  EXPECT_EQ(screen.status, 0) << screen.err;
  EXPECT_NE(screen.out.find("1280x800 pixels of display main"), std::string::npos) << screen.out;
  EXPECT_EQ(read(folder / "s.png").substr(0, 8), signature);
  fs::remove_all(folder);
}

TEST_F(CtlOnX11, TypingReachesTheFocusedFixture) {
  const auto typed = ctl({"type", "--window", alphaId(), "--focus", "hi"});
  ASSERT_EQ(typed.status, 0) << typed.err;
  EXPECT_EQ(typed.out, "posted 1 events to window " + alphaId() + "\n");
  const auto clicked = ctl({"click", "--window", alphaHex(), "50%", "50%"});
  ASSERT_EQ(clicked.status, 0) << clicked.err;
  EXPECT_EQ(clicked.out, "posted 3 events to window " + alphaId() + "\n");
}

TEST_F(CtlOnX11, InputForAWindowThatIsNotFocusedSaysHowToFocusIt) {
  auto& beta = session_.startFixture({"--title", "Beta", "--geometry", "200x100+600+400"});
  ASSERT_EQ(ctl({"focus", "--window", std::to_string(beta.window)}).status, 0);
  const auto refused = ctl({"type", "--window", alphaId(), "hi"});
  EXPECT_EQ(refused.status, 15);
  EXPECT_NE(refused.err.find("window " + alphaId() +
                             " is not the focused window; --focus focuses it first"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(ctl({"type", "--window", alphaId(), "--focus", "hi"}).status, 0);
}

}  // namespace
}  // namespace velmora::ctltest
