// The built helper, driven through pipes exactly as the host drives it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "support/base64_encode.h"
#include "support/child_process.h"
#include "support/login_session_probe.h"

namespace velmora::e2e {
namespace {

using nlohmann::json;
using testing::ChildProcess;
using testing::ExitInfo;

constexpr unsigned unprivilegedUid = 64999;

std::vector<std::string> helperCommand(const std::vector<std::string>& args = {},
                                       bool unprivileged = false) {
  if (unprivileged) return testing::commandAsUser(VELMORA_HELPER_PATH, args, unprivilegedUid);
  std::vector<std::string> argv{VELMORA_HELPER_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

std::string requestLine(const std::string& id, const std::string& operation,
                        const json& args = json::object()) {
  return testing::base64Encode(json{{"id", id}, {"operation", operation}, {"args", args}}.dump()) +
         "\n";
}

// Waits for the helper; it must end by itself with `status`, writing nothing more than `error`.
ExitInfo expectEnded(ChildProcess& helper, int status, const std::string& error = "") {
  const auto exit = helper.wait();
  EXPECT_TRUE(exit.exited) << "ended by signal " << exit.status;
  EXPECT_EQ(exit.status, status);
  EXPECT_EQ(helper.remainingOutput(), "");
  EXPECT_EQ(helper.errorOutput(), error);
  return exit;
}

constexpr const char* idA = "6f9619ff-8b86-d011-b42d-00c04fc964ff";

TEST(HelperBinary, ServiceModeStartsWithTheReadyPacketAloneAndEndsAtEndOfInput) {
  ChildProcess helper(helperCommand());
  EXPECT_EQ(helper.readLine(), R"({"ready":true})");
  helper.closeInput();
  expectEnded(helper, 0);
}

// A stop signal ends the helper as the end of its input does, then by that signal; a second one
// while it stops ends it too.
TEST(HelperBinary, StopSignalsEndTheHelperByTheSignal) {
  struct Case {
    int signal;
    int count;
  };
  for (const Case c : {Case{SIGTERM, 1}, Case{SIGINT, 1}, Case{SIGTERM, 2}}) {
    SCOPED_TRACE(::testing::Message() << "signal " << c.signal << " x" << c.count);
    ChildProcess helper(helperCommand());
    EXPECT_EQ(helper.readLine(), R"({"ready":true})");
    for (int i = 0; i < c.count; ++i) ::kill(helper.pid(), c.signal);
    const auto exit = helper.wait(std::chrono::seconds(5));
    EXPECT_FALSE(exit.exited);
    EXPECT_EQ(exit.status, c.signal);
    EXPECT_EQ(helper.remainingOutput(), "");
    EXPECT_EQ(helper.errorOutput(), "");
  }
}

TEST(HelperBinary, SelfCheckWritesOnePacketAndReadsNoRequest) {
  ChildProcess helper(helperCommand({"--self-check"}));
  // Input stays open: the self-check must not wait for it.
  const auto line = helper.readLine();
  ASSERT_TRUE(line);
  const auto packet = json::parse(*line);
  EXPECT_EQ(packet.size(), 4u);
  EXPECT_EQ(packet["ready"], true);
  EXPECT_EQ(packet["protocol"], "velmora.macos-desktop-helper/1");
  EXPECT_TRUE(packet["accessibilityGranted"].is_boolean());
  EXPECT_TRUE(packet["screenRecordingGranted"].is_boolean());
  expectEnded(helper, 0);
}

TEST(HelperBinary, RefusedCommandLinesWriteOneMessageAndExitWithStatus2) {
  const std::vector<std::vector<std::string>> refused = {{"x"},
                                                         {""},
                                                         {"--self-check", "x"},
                                                         {"x", "--self-check"},
                                                         {"--self-check", "--self-check"},
                                                         {"--SELF-CHECK"},
                                                         {"--self-check "}};
  for (const auto& args : refused) {
    SCOPED_TRACE(::testing::PrintToString(args));
    ChildProcess helper(helperCommand(args));
    expectEnded(helper, 2, "velmora_macos_desktop_invalid_args\n");
  }
}

TEST(HelperBinary, AMalformedLineEndsTheHelperWithoutAnAnswer) {
  for (const std::string& malformed :
       std::vector<std::string>{" \n", "not base64!\n", testing::base64Encode("[1,2]") + "\n"}) {
    SCOPED_TRACE(malformed);
    ChildProcess helper(helperCommand());
    ASSERT_EQ(helper.readLine(), R"({"ready":true})");
    helper.write(malformed);  // input stays open: the line alone must end the helper
    expectEnded(helper, 0);
  }
}

TEST(HelperBinary, AnEndlessLineEndsTheHelperAtOnceInBoundedMemory) {
  ChildProcess helper(helperCommand());
  ASSERT_EQ(helper.readLine(), R"({"ready":true})");
  ::signal(SIGPIPE, SIG_IGN);
  const std::string chunk(1 << 20, 'A');
  std::size_t sent = 0;
  while (sent < (std::size_t{1} << 30) && helper.write(chunk)) sent += chunk.size();
  const auto exit = expectEnded(helper, 0);
  EXPECT_LT(sent, std::size_t{1} << 30);  // the helper stopped reading long before the end
  EXPECT_LT(exit.maxRssKiB, 200 * 1024);
}

TEST(HelperBinary, AClosedOutputDoesNotKillTheHelper) {
  ChildProcess helper(helperCommand());
  ASSERT_EQ(helper.readLine(), R"({"ready":true})");
  helper.closeOutput();
  helper.write(requestLine(idA, "identity"));
  helper.write(requestLine("6f9619ff-8b86-d011-b42d-00c04fc96500", "identity"));
  helper.closeInput();
  const auto exit = helper.wait();
  EXPECT_TRUE(exit.exited) << "ended by signal " << exit.status;
  EXPECT_EQ(exit.status, 0);
}

// Writes `lines` from a thread of its own, as a host that writes everything before it reads one
// answer; true once all of it went in within the time. On false the helper is killed (which ends
// the write).
bool writeAllBeforeReading(ChildProcess& helper, const std::string& lines) {
  ::signal(SIGPIPE, SIG_IGN);  // a killed helper must fail the test, not end it
  std::atomic<bool> written{false};
  std::thread writer([&] {
    helper.write(lines);
    written = true;
  });
  for (int i = 0; i < 2000 && !written; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const bool done = written;
  if (!done) ::kill(helper.pid(), SIGKILL);
  writer.join();
  return done;
}

std::string requestId(int index) {
  char id[40];
  std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", index);
  return id;
}

constexpr int pipelined = 10000;

TEST(HelperBinary, TenThousandPipelinedRequestsAreEachAnsweredOnceInOrder) {
  ChildProcess helper(helperCommand());
  ASSERT_EQ(helper.readLine(), R"({"ready":true})");
  std::string lines;
  for (int i = 0; i < pipelined; ++i) {
    lines += requestLine(requestId(i), i % 2 ? "identity" : "Identity");  // a result, an error
  }
  // Behind them all: the worker is stuck on the full output long before it gets there, and the
  // intake must still read this far.
  lines += testing::base64Encode(
               json{{"id", requestId(pipelined - 1)}, {"operation", "cancel"}}.dump()) +
           "\n";
  ASSERT_TRUE(writeAllBeforeReading(helper, lines)) << "the helper stopped reading its input";
  for (int i = 0; i < pipelined; ++i) {
    const auto line = helper.readLine();
    ASSERT_TRUE(line) << "no answer for request " << i;
    const auto packet = json::parse(*line);
    ASSERT_EQ(packet["id"], requestId(i));
    if (i == pipelined - 1) {
      EXPECT_EQ(packet["error"], "canceled");
    } else if (i % 2) {
      EXPECT_EQ(packet["ok"], true) << packet;
    } else {
      EXPECT_EQ(packet["error"], "invalid_request") << packet;
    }
  }
  helper.closeInput();
  expectEnded(helper, 0);  // and nothing more: every request was answered once
}

TEST(HelperBinary, IntakeAnswersToAHostThatIsNotReadingDoNotStopTheIntake) {
  ChildProcess helper(helperCommand());
  ASSERT_EQ(helper.readLine(), R"({"ready":true})");
  // Far more refusals than the output pipe holds, all written by the intake itself.
  std::string lines;
  const std::string noArgs = json{{"operation", "identity"}}.dump();
  for (int i = 0; i < pipelined; ++i) {
    lines += testing::base64Encode(R"({"id":")" + requestId(i) + R"(",)" + noArgs.substr(1)) + "\n";
  }
  lines += requestLine(idA, "identity");
  ASSERT_TRUE(writeAllBeforeReading(helper, lines)) << "the helper stopped reading its input";
  std::set<std::string> refused;
  bool answered = false;
  for (int i = 0; i <= pipelined; ++i) {
    const auto line = helper.readLine();
    ASSERT_TRUE(line) << "answer " << i << " missing";
    const auto packet = json::parse(*line);
    if (packet["id"] == idA) {
      answered = true;
      continue;
    }
    EXPECT_EQ(packet["error"], "invalid_request");
    EXPECT_TRUE(refused.insert(packet["id"]).second) << "answered twice: " << packet["id"];
  }
  EXPECT_EQ(refused.size(), static_cast<std::size_t>(pipelined));
  EXPECT_TRUE(answered);
  helper.closeInput();
  expectEnded(helper, 0);
}

json identityAnswer(bool unprivileged) {
  ChildProcess helper(helperCommand({}, unprivileged));
  EXPECT_EQ(helper.readLine(), R"({"ready":true})");
  helper.write(requestLine(idA, "identity"));
  const auto line = helper.readLine();
  helper.closeInput();
  EXPECT_EQ(helper.wait().status, 0);
  return line ? json::parse(*line) : json();
}

TEST(HelperBinary, IdentityAsRootAnswersNull) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  EXPECT_EQ(identityAnswer(false), (json{{"id", idA}, {"ok", true}, {"result", nullptr}}));
}

TEST(HelperBinary, IdentityAsAnOrdinaryUserAnswersTheFiveMembers) {
  // Under setpriv the helper keeps our login session, whose user is not the one it runs as.
  if (::geteuid() == 0 && testing::inLoginSession()) GTEST_SKIP() << "runs inside a login session";
  const auto packet = identityAnswer(true);
  ASSERT_EQ(packet["ok"], true) << packet;
  const auto& identity = packet["result"];
  const unsigned uid = ::geteuid() == 0 ? unprivilegedUid : ::geteuid();
  // This machine has no display, and the helper is outside any login session.
  EXPECT_EQ(identity, (json{{"uid", uid},
                            {"consoleSession", true},
                            {"elevated", false},
                            {"accessibilityGranted", false},
                            {"screenRecordingGranted", false}}));
}

}  // namespace
}  // namespace velmora::e2e
