// The forms that need a desktop (window lookups, capture files, input scripts), against a
// wire-level stand-in for the helper that records what velmora-ctl sends.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "ctl/ctl_runner.h"

namespace velmora::ctltest {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

struct FakeRun {
  CtlRun run;
  std::vector<json> requests;  // as the stand-in decoded them
  std::vector<std::string> operations() const {
    std::vector<std::string> names;
    for (const auto& r : requests) names.push_back(r["operation"]);
    return names;
  }
  const json& lastArgs() const { return requests.back()["args"]; }
};

class CtlForms : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "velmora-ctl-forms-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { fs::remove_all(folder_); }

  FakeRun fake(std::vector<std::string> args) {
    const auto log = folder_ / "requests.log";
    fs::remove(log);
    args.insert(args.begin(), {"--helper", VELMORA_FAKE_HELPER_PATH});
    FakeRun result;
    result.run = runCtl(args, {std::nullopt, std::nullopt, {"FAKE_HELPER_LOG=" + log.string()}});
    std::ifstream lines(log);
    for (std::string line; std::getline(lines, line);) result.requests.push_back(json::parse(line));
    for (const auto& r : result.requests) {
      EXPECT_EQ(r["id"].get<std::string>().size(), 36u);
    }
    return result;
  }

  fs::path folder_;
};

json xeditRow() {
  return {{"windowId", "27262979"},
          {"processId", 4242},
          {"processStartTicks", "1700000000250"},
          {"title", "xedit"},
          {"enabled", true},
          {"focused", true},
          {"bounds", {{"left", 100}, {"top", 50}, {"width", 400}, {"height", 300}}},
          {"identity",
           {{"uid", 1000},
            {"consoleSession", true},
            {"elevated", false},
            {"accessibilityGranted", true},
            {"screenRecordingGranted", true}}}};
}

json move(double x, double y) { return {{"kind", "pointer_move"}, {"x", x}, {"y", y}}; }
json button(bool pressed) {
  return {{"kind", "pointer_button"}, {"button", "primary"}, {"pressed", pressed}};
}

TEST_F(CtlForms, ListShowsATableIdsOrJson) {
  const auto table = fake({"list"});
  ASSERT_EQ(table.run.status, 0) << table.run.err;
  EXPECT_EQ(table.operations(), std::vector<std::string>{"list"});
  EXPECT_EQ(table.lastArgs(), (json{{"limit", 256}}));
  EXPECT_NE(
      table.run.out.find("WINDOW    HEX        PID   FOCUSED  ENABLED  BOUNDS          TITLE"),
      std::string::npos)
      << table.run.out;
  EXPECT_NE(
      table.run.out.find("27262979  0x1a00003  4242  yes      yes      100,50 400x300  xedit\n"),
      std::string::npos)
      << table.run.out;

  const auto ids = fake({"list", "--title", "XEDIT", "--ids", "--limit", "7"});
  EXPECT_EQ(ids.run.out, "27262979\n");
  EXPECT_EQ(ids.lastArgs(), (json{{"limit", 7}}));

  const auto raw = fake({"list", "--json", "--limit", "1"});
  EXPECT_EQ(json::parse(raw.run.out), json::array({xeditRow()}));
}

TEST_F(CtlForms, WindowActionsSendTheListedRowAsExpected) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> operations;
    const char* printed;
  };
  const std::vector<Case> cases{
      {{"focus", "--window", "0x1a00003"}, 0, {"list", "focus"}, "window 27262979 is focused\n"},
      {{"focus", "--window", "5"}, 1, {"list", "focus"}, "window 5 did not take focus\n"},
      {{"observe", "--window", "27262979"}, 0, {"list", "observe"}, "xedit\n"},
      {{"focus", "--window", "6"}, 4, {"list"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto result = fake(c.args);
    EXPECT_EQ(result.run.status, c.status) << result.run.err;
    EXPECT_EQ(result.operations(), c.operations);
    EXPECT_NE(result.run.out.find(c.printed), std::string::npos) << result.run.out;
    if (c.operations.size() == 2 && c.args[2] != "5") {
      EXPECT_EQ(result.lastArgs(), (json{{"expected", xeditRow()}}));
    }
  }
  EXPECT_NE(
      fake({"focus", "--window", "6"}).run.err.find("window 6 is not among the listed windows"),
      std::string::npos);
}

TEST_F(CtlForms, CaptureWritesThePngAndSaysWhere) {
  const auto file = (folder_ / "w.png").string();
  const auto window = fake({"capture", "--window", "0x1a00003", "-o", file});
  ASSERT_EQ(window.run.status, 0) << window.run.err;
  EXPECT_EQ(window.operations(), (std::vector<std::string>{"list", "capture"}));
  EXPECT_EQ(window.lastArgs(), (json{{"expected", xeditRow()}}));
  EXPECT_EQ(window.run.out,
            "wrote " + file + ": 400x300 pixels of window 27262979 at 100,50 400x300\n");
  std::ifstream stream(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(stream)), {});
  EXPECT_EQ(bytes, std::string("\x89PNG\r\n\x1a\n", 8) + "fake image data");

  const auto shot = (folder_ / "shot.png").string();
  const auto display = fake({"--json", "capture", "--display", "main", "-o", shot});
  ASSERT_EQ(display.run.status, 0) << display.run.err;
  EXPECT_EQ(display.operations(), std::vector<std::string>{"capture"});
  EXPECT_EQ(display.lastArgs(), (json{{"displayId", "main"}}));
  const auto printed = json::parse(display.run.out);
  EXPECT_FALSE(printed.contains("png"));
  EXPECT_EQ(printed["pngFile"], shot);
  EXPECT_TRUE(fs::exists(shot));

  const auto unwritable = fake({"capture", "--display", "1", "-o", "/nonexistent/dir/x.png"});
  EXPECT_EQ(unwritable.run.status, 5);
  EXPECT_NE(unwritable.run.err.find("cannot write /nonexistent/dir/x.png"), std::string::npos);
}

TEST_F(CtlForms, InputFormsBecomeEventScripts) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> operations;
    std::vector<json>
        events;   // a vector: a one-element braced json list is not an array everywhere
    json target;  // "expected" row, or "bounds"
  };
  const json xedit = {{"expected", xeditRow()}};
  const json screen = {{"bounds", {{"left", 0}, {"top", 0}, {"width", 1280}, {"height", 800}}}};
  const std::vector<Case> cases{
      {{"click", "--window", "0x1a00003", "10", "20"},
       {"list", "input"},
       {move(110, 70), button(true), button(false)},
       xedit},
      {{"click", "--window", "27262979", "50%", "75%", "--double"},
       {"list", "input"},
       {move(300, 275), button(true), button(false), button(true), button(false)},
       xedit},
      {{"click", "--bounds", "5,5,100,100", "10", "20", "--absolute"},
       {"input"},
       {move(10, 20), button(true), button(false)},
       {{"bounds", {{"left", 5}, {"top", 5}, {"width", 100}, {"height", 100}}}}},
      {{"type", "--window", "27262979", "--focus", "héllo wörld"},
       {"list", "focus", "input"},
       {{{"kind", "text"}, {"text", "héllo wörld"}}},
       xedit},
      {{"type", "--window", "27262979", "one\ttwo\n"},
       {"list", "input"},
       json::array({{{"kind", "text"}, {"text", "one"}},
                    {{"kind", "key"}, {"key", "tab"}, {"pressed", true}},
                    {{"kind", "key"}, {"key", "tab"}, {"pressed", false}},
                    {{"kind", "text"}, {"text", "two"}},
                    {{"kind", "key"}, {"key", "enter"}, {"pressed", true}},
                    {{"kind", "key"}, {"key", "enter"}, {"pressed", false}}}),
       xedit},
      {{"key", "--window", "27262979", "cmd+shift+a", "enter"},
       {"list", "input"},
       json::array({{{"kind", "key"}, {"key", "command"}, {"pressed", true}},
                    {{"kind", "key"}, {"key", "shift"}, {"pressed", true}},
                    {{"kind", "key"}, {"key", "a"}, {"pressed", true}},
                    {{"kind", "key"}, {"key", "a"}, {"pressed", false}},
                    {{"kind", "key"}, {"key", "shift"}, {"pressed", false}},
                    {{"kind", "key"}, {"key", "command"}, {"pressed", false}},
                    {{"kind", "key"}, {"key", "enter"}, {"pressed", true}},
                    {{"kind", "key"}, {"key", "enter"}, {"pressed", false}}}),
       xedit},
      {{"scroll", "--window", "27262979", "-120"},
       {"list", "input"},
       {move(300, 200), {{"kind", "pointer_scroll"}, {"delta_x", 0}, {"delta_y", -120}}},
       xedit},
      {{"scroll", "--display", "main", "240", "-360", "--at", "10,20"},
       {"displays", "input"},
       {move(10, 20), {{"kind", "pointer_scroll"}, {"delta_x", -360}, {"delta_y", 240}}},
       screen},
      {{"move", "--display", "1", "640", "400"}, {"displays", "input"}, {move(640, 400)}, screen},
      {{"input", "--window", "27262979", "--events", R"([{"kind":"text","text":"x"}])"},
       {"list", "input"},
       {{{"kind", "text"}, {"text", "x"}}},
       xedit},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto result = fake(c.args);
    ASSERT_EQ(result.run.status, 0) << result.run.err;
    EXPECT_EQ(result.operations(), c.operations);
    json expectedArgs = c.target;
    expectedArgs["events"] = json(c.events);
    EXPECT_EQ(result.lastArgs(), expectedArgs);
    EXPECT_NE(result.run.out.find("posted " + std::to_string(c.events.size()) + " events to "),
              std::string::npos)
        << result.run.out;
  }
}

TEST_F(CtlForms, ATargetThatIsNotThereExitsWith4) {
  for (const auto& args : {std::vector<std::string>{"type", "--window", "99", "x"},
                           std::vector<std::string>{"move", "--display", "2", "1", "1"},
                           std::vector<std::string>{"launch", "gedit"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const auto result = fake(args);
    EXPECT_EQ(result.run.status, 4) << result.run.err;
    EXPECT_EQ(result.operations().back() == "input" || result.operations().back() == "launch",
              false);
  }
}

TEST_F(CtlForms, LaunchFindsTheRecordByNameAndPassesItUnchanged) {
  const auto result = fake({"launch", "xedit", "--wait", "100", "--env", "LANG=C.UTF-8"});
  ASSERT_EQ(result.run.status, 0) << result.run.err;
  EXPECT_EQ(result.operations(), (std::vector<std::string>{"apps", "launch"}));
  EXPECT_EQ(result.lastArgs()["app"]["bundleId"], "org.x.xedit");
  EXPECT_EQ(result.lastArgs()["app"].size(), 7u);
  EXPECT_EQ(result.lastArgs()["waitMs"], 100);
  EXPECT_EQ(result.lastArgs()["environment"], (json{{"LANG", "C.UTF-8"}}));
  EXPECT_NE(result.run.out.find("launched Xedit\n"), std::string::npos) << result.run.out;
}

TEST_F(CtlForms, NoAnswerInTimeCancelsTheRequestAndExitsWith6) {
  const auto result = fake({"--timeout", "0.2", "launch", "--app", "{}", "--wait", "60000"});
  EXPECT_EQ(result.run.status, 6) << result.run.err;
  EXPECT_NE(result.run.err.find("no answer within the timeout; cancelled"), std::string::npos)
      << result.run.err;
  ASSERT_EQ(result.operations(), (std::vector<std::string>{"launch", "cancel"}));
  EXPECT_EQ(result.requests[1]["id"], result.requests[0]["id"]);
  EXPECT_FALSE(result.requests[1].contains("args"));
}

TEST_F(CtlForms, InteractiveCancelReachesTheRequestSentLast) {
  // The stand-in holds this launch until it is cancelled; the shell waits for its answer.
  const auto log = folder_ / "requests.log";
  const auto run = runCtl({"--helper", VELMORA_FAKE_HELPER_PATH, "shell"},
                          {std::nullopt, std::nullopt, {"FAKE_HELPER_LOG=" + log.string()}},
                          "{\"operation\":\"launch\",\"args\":{\"waitMs\":60000}}\n"
                          "{\"operation\":\"cancel\"}\n");
  EXPECT_EQ(run.status, 0) << run.err;
  std::istringstream packets(run.out);
  std::string ready, answer, more;
  std::getline(packets, ready);
  std::getline(packets, answer);
  EXPECT_FALSE(std::getline(packets, more));
  const auto packet = json::parse(answer);
  EXPECT_EQ(packet["error"], "canceled");
  EXPECT_NE(run.err.find("cancel sent for " + packet["id"].get<std::string>()), std::string::npos)
      << run.err;
}

TEST_F(CtlForms, TheOtherListingsAsTables) {
  const auto displays = fake({"displays"});
  EXPECT_EQ(displays.run.out,
            "DISPLAY  MAIN  SCALE  BOUNDS        PIXELS\n"
            "1        yes   1.0    0,0 1280x800  1280x800\n");
  const auto apps = fake({"apps"});
  EXPECT_NE(
      apps.run.out.find("Xedit  org.x.xedit  applications  /usr/share/applications/xedit.app"),
      std::string::npos)
      << apps.run.out;
  const auto identity = fake({"identity"});
  EXPECT_NE(identity.run.out.find("uid: 1000\n"), std::string::npos);
}

}  // namespace
}  // namespace velmora::ctltest
