// The intake loop, run in-process through pipes: framing, the order of its checks, cancellation,
// duplicate ids and shutdown.
#include <dirent.h>
#include <gtest/gtest.h>

#include <fstream>

#include "core/globals.h"
#include "support/base64_encode.h"
#include "support/gated_platform.h"
#include "support/helper_session.h"
#include "support/scripted_desktop.h"

namespace velmora {
namespace {

using nlohmann::json;
using testing::encodeRequest;
using testing::requestId;

json request(const std::string& id, const std::string& operation,
             std::optional<json> args = json::object()) {
  json r = {{"id", id}, {"operation", operation}};
  if (args) r["args"] = *args;
  return r;
}

json okPacket(const std::string& id) { return {{"id", id}, {"ok", true}}; }
json errorPacket(const std::string& id, const char* code) {
  return {{"id", id}, {"ok", false}, {"error", code}};
}

// Only the id, "ok" and "error" of a packet: identity results are checked elsewhere.
json outline(const std::optional<json>& packet) {
  if (!packet) return "no packet";
  json o = {{"id", packet->value("id", "")}, {"ok", packet->value("ok", false)}};
  if (packet->contains("error")) o["error"] = (*packet)["error"];
  return o;
}

// A base64 request line decoding to exactly `size` bytes.
std::string lineDecodingTo(std::size_t size, const std::string& id) {
  json r = request(id, "identity", json{{"pad", ""}});
  const std::size_t base = r.dump().size();
  r["args"]["pad"] = std::string(size - base, 'p');
  return encodeRequest(r);
}

class IntakeLoop : public ::testing::Test {
 protected:
  IntakeLoop() { desktop.uid = 501; }

  // Holds every identity request at the gate until the test opens it.
  void holdWorker() {
    gated.onUserIdRead = [this] { gate.waitOpen(); };
  }

  testing::ScriptedDesktop desktop;
  testing::GatedPlatform gated{desktop};
  testing::Gate gate;
};

TEST_F(IntakeLoop, RequestsAreAnsweredInOrderWithTheirIdSpelledAsSent) {
  testing::HelperSession helper(gated);
  ASSERT_EQ(helper.nextPacket(), (json{{"ready", true}}));
  const std::string upper = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
  helper.send(request(upper, "identity"));
  helper.sendRaw(encodeRequest(request(requestId(2), "identity")) + "\r\n");  // CR LF
  helper.sendLine("");                                                        // skipped
  helper.send(request(requestId(3), "identity"));
  EXPECT_EQ(outline(helper.nextPacket()), okPacket(upper));
  EXPECT_EQ(outline(helper.nextPacket()), okPacket(requestId(2)));
  EXPECT_EQ(outline(helper.nextPacket()), okPacket(requestId(3)));
  helper.closeInput();
  EXPECT_EQ(helper.wait(), 0);
  EXPECT_EQ(helper.remainingOutput(), "");
}

TEST_F(IntakeLoop, ArgsMustBeAnObjectButTheHelperKeepsReading) {
  testing::HelperSession helper(gated);
  helper.nextPacket();
  helper.send(request(requestId(1), "list", std::nullopt));
  helper.send(request(requestId(2), "list", json::array()));
  helper.send(request(requestId(3), "identity", json(nullptr)));
  helper.send(request(requestId(4), "identity"));
  EXPECT_EQ(outline(helper.nextPacket()), errorPacket(requestId(1), "invalid_request"));
  EXPECT_EQ(outline(helper.nextPacket()), errorPacket(requestId(2), "invalid_request"));
  EXPECT_EQ(outline(helper.nextPacket()), errorPacket(requestId(3), "invalid_request"));
  EXPECT_EQ(outline(helper.nextPacket()), okPacket(requestId(4)));
}

TEST_F(IntakeLoop, MalformedLinesEndTheHelperWithoutAnAnswer) {
  const std::string id = requestId(1);
  const std::pair<const char*, std::string> cases[] = {
      {"one space", " "},
      {"not base64", "%%%%"},
      {"base64 with a space inside", "eyJp ZCI6"},
      {"unpadded base64", encodeRequest(request(id, "identity")) + "A"},
      {"not JSON", "bm90IGpzb24="},
      {"top-level list", encodeRequest(json::array({request(id, "identity")}))},
      {"id missing", encodeRequest({{"operation", "identity"}, {"args", json::object()}})},
      {"id a number",
       encodeRequest({{"id", 1}, {"operation", "identity"}, {"args", json::object()}})},
      {"id not a UUID", encodeRequest(request("not-a-uuid", "identity"))},
      {"id with braces", encodeRequest(request("{" + id + "}", "identity"))},
      {"operation missing", encodeRequest({{"id", id}, {"args", json::object()}})},
      {"operation not text",
       encodeRequest({{"id", id}, {"operation", 5}, {"args", json::object()}})},
      {"65537 decoded bytes", lineDecodingTo(65537, id)},
      {"line of 90001 bytes", std::string(90001, 'A')},
  };
  for (const auto& [label, line] : cases) {
    SCOPED_TRACE(label);
    testing::HelperSession helper(gated);
    helper.nextPacket();
    helper.sendLine(line);
    helper.send(request(requestId(9), "identity"));  // never read
    EXPECT_EQ(helper.wait(), 0);
    EXPECT_EQ(helper.remainingOutput(), "");
  }
}

TEST_F(IntakeLoop, TheLargestRequestIsAccepted) {
  testing::HelperSession helper(gated);
  helper.nextPacket();
  const std::string line = lineDecodingTo(65536, requestId(1));
  ASSERT_LE(line.size(), 90000u);
  helper.sendLine(line);
  EXPECT_EQ(outline(helper.nextPacket()), okPacket(requestId(1)));
}

TEST_F(IntakeLoop, DeeplyNestedArgumentsNeitherCrashNorStall) {
  testing::HelperSession helper(gated);
  helper.nextPacket();
  const std::string head =
      R"({"id":")" + requestId(1) + R"(","operation":"identity","args":{"deep":)";
  const std::size_t depth = (65536 - head.size() - 2) / 2;
  const std::string text = head + std::string(depth, '[') + std::string(depth, ']') + "}}";
  helper.sendLine(testing::base64Encode(text));
  EXPECT_EQ(outline(helper.nextPacket()), okPacket(requestId(1)));
}

TEST_F(IntakeLoop, ADuplicateIdInFlightIsRefusedAndTheFirstStillAnswers) {
  holdWorker();
  testing::HelperSession helper(gated);
  helper.nextPacket();
  helper.send(request(requestId(1), "identity"));
  gate.awaitArrivals(1);
  helper.send(request(requestId(1), "identity"));
  EXPECT_EQ(outline(helper.nextPacket()), errorPacket(requestId(1), "invalid_request"));
  gate.open();
  EXPECT_EQ(outline(helper.nextPacket()), okPacket(requestId(1)));
  // The id leaves the registry just after its answer; once a later request is answered too, it is
  // certainly free again.
  helper.send(request(requestId(2), "identity"));
  EXPECT_EQ(outline(helper.nextPacket()), okPacket(requestId(2)));
  helper.send(request(requestId(1), "identity"));
  EXPECT_EQ(outline(helper.nextPacket()), okPacket(requestId(1)));
}

TEST_F(IntakeLoop, CancelStopsAQueuedRequestBeforeItRunsAndIsNeverAnswered) {
  holdWorker();
  testing::HelperSession helper(gated);
  helper.nextPacket();
  const std::string queuedUpper = "ABCDEF00-0000-4000-8000-000000000002";
  helper.send(request(requestId(1), "identity"));
  gate.awaitArrivals(1);
  helper.send(request(queuedUpper, "identity"));
  helper.send(request(requestId(3), "identity"));
  helper.send(request(requestId(3), "cancel", std::nullopt));
  helper.send(request("abcdef00-0000-4000-8000-000000000002", "cancel"));  // other spelling
  helper.send(request(requestId(7), "cancel"));                            // not in flight
  // Lines are taken in order: once this duplicate is refused, the cancels above have been seen.
  helper.send(request(requestId(1), "identity"));
  EXPECT_EQ(outline(helper.nextPacket()), errorPacket(requestId(1), "invalid_request"));
  gate.open();
  EXPECT_EQ(outline(helper.nextPacket()), okPacket(requestId(1)));
  EXPECT_EQ(outline(helper.nextPacket()), okPacket(queuedUpper));
  EXPECT_EQ(outline(helper.nextPacket()), errorPacket(requestId(3), "canceled"));
  helper.closeInput();
  EXPECT_EQ(helper.wait(), 0);
  EXPECT_EQ(helper.remainingOutput(), "");
  EXPECT_EQ(desktop.callCount("process.effectiveUserId"), 2u);  // the cancelled one never ran
}

TEST_F(IntakeLoop, OnlyTheRequestThatWouldPassTheByteBoundIsRefused) {
  holdWorker();
  // Room for three requests of 1000 decoded bytes, each with its bookkeeping share.
  const std::size_t share = 1000 + requestBookkeepingBytes;
  testing::HelperSession helper(gated, {}, IntakeLimits{3 * share});
  helper.nextPacket();
  helper.sendLine(lineDecodingTo(1000, requestId(1)));  // running: it still holds its bytes
  gate.awaitArrivals(1);
  helper.sendLine(lineDecodingTo(1000, requestId(2)));
  helper.sendLine(lineDecodingTo(1001, requestId(3)));  // one byte too many
  helper.sendLine(lineDecodingTo(1000, requestId(4)));  // fills the bound exactly
  helper.send(request(requestId(5), "identity"));       // the bound is full
  EXPECT_EQ(outline(helper.nextPacket()), errorPacket(requestId(3), "operation_failed"));
  EXPECT_EQ(outline(helper.nextPacket()), errorPacket(requestId(5), "operation_failed"));
  gate.open();
  for (int i : {1, 2, 4}) EXPECT_EQ(outline(helper.nextPacket()), okPacket(requestId(i)));
  // Answered requests give their bytes back.
  helper.sendLine(lineDecodingTo(1001, requestId(3)));
  EXPECT_EQ(outline(helper.nextPacket()), okPacket(requestId(3)));
}

TEST_F(IntakeLoop, ACancelBehindTenThousandQueuedRequestsStopsItsTargetBeforeItRuns) {
  holdWorker();
  testing::HelperSession helper(gated);
  helper.nextPacket();
  constexpr int queued = 10000;
  helper.send(request(requestId(0), "identity"));
  gate.awaitArrivals(1);
  std::string lines;
  for (int i = 1; i <= queued; ++i)
    lines += encodeRequest(request(requestId(i), "identity")) + "\n";
  helper.sendRaw(lines);
  helper.send(request(requestId(queued), "cancel"));
  helper.send(request(requestId(1), "cancel"));
  // Answered by the intake at once: once it arrives, the cancels above have been read.
  helper.send(request(requestId(0), "identity"));
  EXPECT_EQ(outline(helper.nextPacket()), errorPacket(requestId(0), "invalid_request"));
  EXPECT_EQ(desktop.callCount("process.effectiveUserId"), 0u);  // the worker is still held
  gate.open();
  for (int i = 0; i <= queued; ++i) {
    const bool canceled = i == 1 || i == queued;
    ASSERT_EQ(outline(helper.nextPacket()),
              canceled ? errorPacket(requestId(i), "canceled") : okPacket(requestId(i)));
  }
  EXPECT_EQ(desktop.callCount("process.effectiveUserId"), static_cast<std::size_t>(queued - 1));
}

// True once the helper's intake thread sleeps on a futex: with its input ended, that is the wait
// for the worker queue to drain.
bool intakeThreadWaitsForWorker() {
  DIR* tasks = ::opendir("/proc/self/task");
  if (!tasks) return false;
  bool waiting = false;
  while (const dirent* task = ::readdir(tasks)) {
    const std::string dir = std::string("/proc/self/task/") + task->d_name;
    std::string name, syscall;
    std::ifstream(dir + "/comm") >> name;
    if (name != "s.desktop.stdin") continue;
    std::ifstream(dir + "/syscall") >> syscall;
    waiting = syscall == "202";  // futex on x86-64
  }
  ::closedir(tasks);
  return waiting;
}

TEST_F(IntakeLoop, EndOfInputCancelsQueuedRequestsAndTheLastUnterminatedLineCounts) {
  holdWorker();
  testing::HelperSession helper(gated);
  helper.nextPacket();
  helper.send(request(requestId(1), "identity"));
  gate.awaitArrivals(1);
  helper.send(request(requestId(2), "identity"));
  helper.sendRaw(encodeRequest(request(requestId(3), "identity")));  // no line feed
  helper.closeInput();
  for (int i = 0; i < 2000 && !intakeThreadWaitsForWorker(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  gate.open();
  // The running request finishes normally: identity makes no cancellation check.
  EXPECT_EQ(outline(helper.nextPacket()), okPacket(requestId(1)));
  EXPECT_EQ(outline(helper.nextPacket()), errorPacket(requestId(2), "canceled"));
  EXPECT_EQ(outline(helper.nextPacket()), errorPacket(requestId(3), "canceled"));
  EXPECT_EQ(helper.wait(), 0);
  EXPECT_EQ(helper.remainingOutput(), "");
}

TEST_F(IntakeLoop, CommandLineIsCheckedBeforeAnythingIsRead) {
  {
    testing::HelperSession helper(gated, {"--self-check"});
    EXPECT_EQ(helper.wait(), 0);
    const auto packet = json::parse(helper.remainingOutput());
    EXPECT_EQ(packet["protocol"], "velmora.macos-desktop-helper/1");
  }
  {
    testing::HelperSession helper(gated, {"--self-check", "--self-check"});
    EXPECT_EQ(helper.wait(), 2);
    EXPECT_EQ(helper.remainingOutput(), "");
    EXPECT_EQ(helper.errorOutput(), "velmora_macos_desktop_invalid_args\n");
  }
}

}  // namespace
}  // namespace velmora
