// velmora-ctl against the built helper on a machine without a display: nothing granted, no
// displays, no windows. The same runner takes an X display for desktop sessions.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <sstream>

#include "ctl/ctl_runner.h"
#include "support/login_session_probe.h"

namespace velmora::ctltest {
namespace {

using nlohmann::json;

const CtlEnvironment asUser{std::nullopt, unprivilegedUid, {}};

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) out.push_back(line);
  return out;
}

TEST(CtlHeadless, SelfCheckPrintsTheProtocolAndPermissions) {
  const auto pretty = runCtl({"self-check"});
  EXPECT_EQ(pretty.status, 0) << pretty.err;
  EXPECT_NE(pretty.out.find("protocol: velmora.macos-desktop-helper/1\n"), std::string::npos)
      << pretty.out;
  EXPECT_NE(pretty.out.find("accessibilityGranted: false\n"), std::string::npos);

  const auto raw = runCtl({"self-check", "--json"});
  ASSERT_EQ(raw.status, 0) << raw.err;
  EXPECT_EQ(json::parse(raw.out), (json{{"ready", true},
                                        {"protocol", "velmora.macos-desktop-helper/1"},
                                        {"accessibilityGranted", false},
                                        {"screenRecordingGranted", false}}));
}

TEST(CtlHeadless, IdentityAsAnOrdinaryUser) {
  // Under setpriv the helper keeps our login session, whose user is not the one it runs as.
  if (::geteuid() == 0 && testing::inLoginSession()) GTEST_SKIP() << "runs inside a login session";
  const unsigned uid = ::geteuid() == 0 ? unprivilegedUid : ::geteuid();
  const auto raw = runCtl({"--json", "identity"}, asUser);
  ASSERT_EQ(raw.status, 0) << raw.err;
  EXPECT_EQ(json::parse(raw.out), (json{{"uid", uid},
                                        {"consoleSession", true},
                                        {"elevated", false},
                                        {"accessibilityGranted", false},
                                        {"screenRecordingGranted", false}}));
  const auto pretty = runCtl({"identity"}, asUser);
  EXPECT_EQ(pretty.status, 0);
  EXPECT_NE(pretty.out.find("uid: " + std::to_string(uid) + "\n"), std::string::npos) << pretty.out;
}

TEST(CtlHeadless, IdentityAsRootIsANegativeAnswer) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  const auto raw = runCtl({"identity", "--json"});
  EXPECT_EQ(raw.status, 1);
  EXPECT_EQ(raw.out, "null\n");
  const auto pretty = runCtl({"identity"});
  EXPECT_EQ(pretty.status, 1);
  EXPECT_NE(pretty.out.find("no identity"), std::string::npos) << pretty.out;
}

TEST(CtlHeadless, AsRootTheErrorsSayThatTheHelperDoesNotActAsRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"list"},
        {"capture", "--display", "main", "-o", "/nonexistent/x.png"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const auto run = runCtl(args);
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.err.find("the helper does not act as root"), std::string::npos) << run.err;
  }
}

// Errors answered by the helper: the wire code on standard error and its own exit status.
struct ErrorCase {
  std::vector<std::string> args;
  int status;
  const char* code;
};

void expectErrorAnswers(const std::vector<ErrorCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto run = runCtl(c.args, asUser);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE(run.err.find(std::string("failed: ") + c.code), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

TEST(CtlHeadless, ArgumentsTheHelperRefusesExitWithInvalidRequestsStatus) {
  expectErrorAnswers({{{"list", "--limit", "99999999999"}, 14, "invalid_request"}});
}

TEST(CtlHeadless, WithoutADisplayTheOperationsErrorCodesComeBackAsTheirStatuses) {
  const std::string events = R"([{"kind":"pointer_move","x":1,"y":1}])";
  const std::string row =
      R"({"windowId":"7","processId":1,"processStartTicks":"1","identity":{"uid":1}})";
  const std::vector<ErrorCase> cases{
      {{"list", "--limit", "0"}, 14, "invalid_request"},
      {{"list"}, 11, "permission_accessibility_required"},
      {{"focus", "--window", "0x2a"}, 11, "permission_accessibility_required"},
      {{"focus", "--expected", row}, 11, "permission_accessibility_required"},
      {{"capture", "--display", "main", "-o", "/nonexistent/shot.png"},
       12,
       "permission_screen_recording_required"},
      {{"capture", "--expected", row}, 12, "permission_screen_recording_required"},
      {{"input", "--bounds", "0,0,10,10", "--events", events},
       11,
       "permission_accessibility_required"},
      {{"type", "--bounds", "0,0,10,10", "hello"}, 11, "permission_accessibility_required"},
      {{"click", "--bounds", "0,0,10,10", "1", "2", "--double"},
       11,
       "permission_accessibility_required"},
  };
  expectErrorAnswers(cases);
}

TEST(CtlHeadless, ObservingAWindowThatIsNotThereIsANegativeAnswer) {
  const std::string row =
      R"({"windowId":"7","processId":1,"processStartTicks":"1","identity":{"uid":1}})";
  const auto raw = runCtl({"--json", "observe", "--expected", row}, asUser);
  EXPECT_EQ(raw.status, 1) << raw.err;
  EXPECT_EQ(raw.out, "null\n");
  const auto pretty = runCtl({"observe", "--expected", row}, asUser);
  EXPECT_EQ(pretty.status, 1);
  EXPECT_NE(pretty.out.find("window 7 cannot be observed"), std::string::npos) << pretty.out;
}

TEST(CtlHeadless, NoDisplays) {
  const auto raw = runCtl({"--json", "displays"}, asUser);
  EXPECT_EQ(raw.status, 0) << raw.err;
  EXPECT_EQ(raw.out, "[]\n");
  const auto pretty = runCtl({"displays"}, asUser);
  EXPECT_EQ(pretty.out, "no displays\n");
}

TEST(CtlHeadless, WrongCommandLinesExitWith2BeforeAnyRequest) {
  const std::vector<std::pair<std::vector<std::string>, const char*>> cases{
      {{}, "usage: velmora-ctl"},
      {{"bogus"}, "unknown command 'bogus'"},
      {{"focus", "--window", "abc"}, "window id must be a number"},
      {{"focus", "--window", "0"}, "window id must be a number"},
      {{"observe", "--window", "0x100000000"}, "window id must be a number"},
      {{"focus"}, "name the window"},
      {{"type", "hello"}, "name one target"},
      {{"type", "--window", "5", "--bounds", "0,0,1,1", "hello"}, "name one target"},
      {{"click", "--bounds", "0,0,10,10", "1"}, "expected X and Y"},
      {{"click", "--bounds", "0,0,10,10", "1", "y"}, "Y must be a number"},
      {{"click", "--bounds", "0,0,10,10", "2000", "5"},
       "the point (2000, 5) lies outside bounds 0,0 10x10, whose rectangle on the desktop is 0,0 "
       "10x10 (left,top widthxheight): X and Y are relative to its top-left corner, 0 to 10"},
      {{"click", "--bounds", "5,5,10,10", "1", "1", "--absolute"},
       "with --absolute X and Y are desktop coordinates"},
      {{"scroll", "--bounds", "0,0,10,10", "120", "--at", "5,-1"}, "lies outside"},
      {{"key", "--bounds", "0,0,1,1", "cmd+f1"}, "unknown key 'f1'"},
      {{"scroll", "--bounds", "1,2,3", "120"}, "bounds must be LEFT,TOP,WIDTH,HEIGHT"},
      {{"list", "--bogus"}, "unknown option --bogus"},
      {{"list", "--limit"}, "--limit needs a value"},
      {{"capture", "--display", "main", "--window", "5"}, "name one target"},
      {{"input", "--bounds", "0,0,1,1"}, "--events"},
      {{"input", "--bounds", "0,0,1,1", "--events", "[oops"}, "--events is not valid JSON"},
      {{"focus", "--expected", "[1]"}, "--expected must be a JSON object"},
      {{"launch"}, "one APP"},
      {{"launch", "x", "--env", "NOEQUALS"}, "--env takes NAME=VALUE"},
      {{"--timeout", "0", "identity"}, "--timeout"},
      {{"shell", "extra"}, "shell takes no arguments"},
      {{"mcp", "extra"}, "mcp takes --listen and --token-file, not 'extra'"},
      {{"mcp", "--listen"}, "--listen needs a value"},
      {{"mcp", "--listen", "8080"}, "--listen: 8080 has no :PORT"},
      {{"mcp", "--token-file", "/etc/hostname"}, "--token-file goes with --listen"},
      {{"mcp", "--listen", "0.0.0.0:0"}, "can be reached from other machines: give --token-file"},
      {{"capture", "--display", "main", "-o", "shot.jpg"}, "-o FILE must end in .png"},
      {{"capture", "--display", "main", "-o", "png"}, "-o FILE must end in .png"},
      {{"type", "--bounds", "0,0,1,1", "a\ab"}, "control character U+0007"},
  };
  for (const auto& [args, message] : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const auto run = runCtl(args);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

TEST(CtlHeadless, HelpForEveryCommand) {
  const auto overview = runCtl({"--help"});
  EXPECT_EQ(overview.status, 0);
  const char* names[] = {"self-check", "identity", "displays", "apps",  "launch", "list",
                         "observe",    "focus",    "capture",  "input", "type",   "click",
                         "key",        "scroll",   "move",     "shell", "mcp"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    EXPECT_NE(overview.out.find(std::string("\n  ") + name + " "), std::string::npos);
    for (const auto& args :
         {std::vector<std::string>{name, "--help"}, std::vector<std::string>{"help", name}}) {
      const auto help = runCtl(args);
      EXPECT_EQ(help.status, 0) << help.err;
      EXPECT_NE(help.out.find(std::string("velmora-ctl ") + name), std::string::npos) << help.out;
      EXPECT_EQ(help.err, "");
    }
  }
  EXPECT_NE(overview.out.find("14  invalid_request"), std::string::npos) << overview.out;
}

TEST(CtlHeadless, AHelperThatCannotBeRunOrNeverGetsReadyExitsWith3) {
  const std::vector<std::pair<std::vector<std::string>, const char*>> cases{
      {{"--helper", "/nonexistent/helper", "identity"},
       "cannot start the helper /nonexistent/helper"},
      {{"--helper", "/bin/true", "identity"}, "the helper ended"},
      {{"--helper", "/bin/echo", "identity"}, "not a JSON object"},
      {{"--timeout", "0.5", "--helper", "/bin/cat", "identity"}, "did not get ready in time"},
  };
  for (const auto& [args, message] : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const auto run = runCtl(args);
    EXPECT_EQ(run.status, 3);
    EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
  }
}

TEST(CtlHeadless, InteractiveModeSendsPlainJsonLinesAndPrintsEveryPacket) {
  const std::string someoneElse = "0b8e2a1c-3d4f-4a5b-9c6d-7e8f90a1b2c3";
  const std::string mine = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
  const std::string input =
      "{\"operation\":\"identity\"}\n"
      "not json\n"
      "\n"
      "{\"operation\":\"Identity\",\"args\":{}}\n"
      "{\"operation\":\"list\"}\n"
      "{\"operation\":\"cancel\",\"id\":\"" +
      someoneElse +
      "\"}\n"
      "{\"operation\":\"cancel\"}\n"
      "{\"id\":\"nope\",\"operation\":\"identity\"}\n"
      "{\"id\":\"" +
      mine +
      "\",\"operation\":\"list\",\"args\":{\"limit\":2.5}}\n"
      "{\"operation\":\"identity\"}";  // the last line needs no line feed
  for (const char* mode : {"shell", "-i"}) {
    SCOPED_TRACE(mode);
    const auto run = runCtl({mode}, asUser, input);
    EXPECT_EQ(run.status, 0) << run.err;
    const auto packets = lines(run.out);
    ASSERT_EQ(packets.size(), 6u) << run.out;
    EXPECT_EQ(packets[0], R"({"ready":true})");
    // What was sent, by id, from the notes on standard error.
    std::vector<std::pair<std::string, std::string>> sent;
    for (const auto& line : lines(run.err)) {
      // "sent OPERATION ID"
      if (line.rfind("sent ", 0) != 0) continue;
      const auto space = line.find(' ', 5);
      ASSERT_NE(space, std::string::npos) << line;
      sent.emplace_back(line.substr(5, space - 5), line.substr(space + 1));
    }
    ASSERT_EQ(sent.size(), 5u) << run.err;
    EXPECT_EQ(sent[3].second, mine);
    std::map<std::string, json> answers;
    for (std::size_t i = 1; i < packets.size(); ++i) {
      const auto packet = json::parse(packets[i]);
      answers[packet["id"].get<std::string>()] = packet;
    }
    ASSERT_EQ(answers.size(), 5u);
    EXPECT_EQ(answers[sent[0].second]["ok"], true);
    EXPECT_TRUE(answers[sent[0].second]["result"].is_object() ||
                answers[sent[0].second]["result"].is_null());
    for (int i : {1, 3}) {
      EXPECT_EQ(answers[sent[i].second]["error"], "invalid_request") << sent[i].first;
    }
    // The bare cancel named the list sent just before it: cancelled if it was still queued.
    const auto& cancelled = answers[sent[2].second]["error"];
    EXPECT_TRUE(cancelled == "invalid_request" || cancelled == "canceled") << cancelled;
    EXPECT_EQ(answers[sent[4].second]["ok"], true);
    EXPECT_NE(run.err.find("not sent: a request is one JSON object"), std::string::npos);
    EXPECT_NE(run.err.find("not sent: \"id\" must be a UUID"), std::string::npos);
    EXPECT_NE(run.err.find("cancel sent for " + someoneElse), std::string::npos);
    EXPECT_NE(run.err.find("cancel sent for " + sent[2].second), std::string::npos);
  }
}

TEST(CtlHeadless, InteractiveModeRefusesALineTheHelperWouldStopAt) {
  const std::string big(70000, 'x');
  const std::string input = "{\"operation\":\"identity\",\"args\":{\"pad\":\"" + big +
                            "\"}}\n{\"operation\":\"Identity\"}\n";
  const auto run = runCtl({"shell"}, asUser, input);
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.err.find("larger than the helper accepts"), std::string::npos) << run.err;
  const auto packets = lines(run.out);
  ASSERT_EQ(packets.size(), 2u) << run.out;  // the helper is still there to answer the next line
  EXPECT_EQ(json::parse(packets[1])["error"], "invalid_request");
}

}  // namespace
}  // namespace velmora::ctltest
