// The built helper when its compositor goes away under it: killed or stopped in the middle of a
// request, every request is answered within its bound, and the same helper works again once
// the compositor answers again, a stopped one continued or a new one started at the same socket.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include "support/read_file.h"
#include "support/stopped_process.h"
#include "support/sway_session.h"
#include "x11/helper_client.h"

namespace velmora::platform::wayland {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::ChildProcess;
using testing::readFile;
using x11test::Helper;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The longest a request may take while the compositor is gone or stopped: the longest wait of
// one request (a grab's 2 s, or the 2 s a new connection may take to answer) and a margin for a
// loaded machine.
constexpr double answerBound = 2.0 + 1.5;

// The codes a request may fail with when the compositor is not there; input may meet a guard
// that refuses first (secure input).
const std::set<std::string> lossCodes{"operation_failed", "permission_accessibility_required",
                                      "permission_screen_recording_required",
                                      "permission_secure_input_active"};

class HelperLosesSway : public ::testing::Test {
 protected:
  HelperLosesSway() { sway_.exportEnvironment(); }

  // A terminal that writes what is typed into it to a file, listed, focused and reading.
  struct Reader {
    std::filesystem::path file;
    std::unique_ptr<ChildProcess> terminal;
    json row;
  };
  Reader startReader(Helper& helper, const std::string& title) {
    Reader reader;
    reader.file = sway_.folder() / title;
    reader.terminal = std::make_unique<ChildProcess>(sway_.clientCommand(
        "foot", {"--title", title, "-e", "sh", "-c", "stty -echo; cat > " + reader.file.string()}));
    EXPECT_TRUE(testing::eventually(
        [&] {
          reader.row = rowTitled(helper, title);
          return reader.row.is_object() && helper.call("focus", {{"expected", reader.row}}) == true;
        },
        20s))
        << helper.last;
    // The shell may start after its window shows: a line until it reads.
    EXPECT_TRUE(testing::eventually(
        [&] {
          reader.row = rowTitled(helper, title);
          typeLine(helper, reader.row, "ready");
          return readFile(reader.file).find("ready\n") != std::string::npos;
        },
        20s))
        << helper.last;
    return reader;
  }
  json rowTitled(Helper& helper, const std::string& title) {
    for (const auto& candidate : helper.call("list", {{"limit", 64}})) {
      // Listed as "foot — TITLE": the owner's name leads, as on macOS.
      const std::string listed = candidate.value("title", "");
      if (listed.size() >= title.size() &&
          listed.compare(listed.size() - title.size(), title.size(), title) == 0) {
        return candidate;
      }
    }
    return json();
  }
  static json lineEvents(const std::string& text) {
    return json::array({{{"kind", "text"}, {"text", text}},
                        {{"kind", "key"}, {"key", "enter"}, {"pressed", true}},
                        {{"kind", "key"}, {"key", "enter"}, {"pressed", false}}});
  }
  json typeLine(Helper& helper, const json& row, const std::string& text) {
    return helper.call("input", {{"expected", row}, {"events", lineEvents(text)}});
  }

  // A text long enough to be typed for seconds, sent and not waited for.
  void startLongTyping(Helper& helper, const Reader& reader) {
    helper.send("input",
                {{"expected", reader.row}, {"events", lineEvents(std::string(4000, 'x'))}});
  }

  // The answer to the last request sent, within the bound; its wire code ("" when it succeeded).
  std::string answeredInTime(Helper& helper, Clock::time_point since, const std::string& what) {
    const auto answer = helper.answer(10s);
    EXPECT_EQ(answer.value("id", ""), helper.lastId()) << what << ": " << answer;
    EXPECT_LT(secondsSince(since), answerBound) << what << ": " << answer;
    if (answer.value("ok", false)) return "";
    const std::string code = answer.value("error", "?");
    EXPECT_TRUE(lossCodes.count(code)) << what << ": " << answer;
    return code;
  }

  // Every kind of request is answered within the bound while the compositor is not there.
  void everyRequestAnswered(Helper& helper, const json& display, const Reader& reader) {
    const json requests[] = {
        {"list", {{"limit", 64}}},
        {"displays", json::object()},
        {"focus", {{"expected", reader.row}}},
        {"capture", {{"displayId", display["displayId"]}}},
        {"capture", {{"expected", reader.row}}},
        {"input", {{"expected", reader.row}, {"events", lineEvents("late")}}},
    };
    for (const auto& request : requests) {
      const auto start = Clock::now();
      helper.send(request[0].get<std::string>(), request[1]);
      answeredInTime(helper, start, request.dump());
    }
  }

  // The helper lists, focuses, types and captures on the compositor there now.
  void worksAgain(Helper& helper, const std::string& title) {
    const auto reader = startReader(helper, title);
    // Asked again while refused: the lock probe reads every process of the machine, and a
    // locker-named program of another test may run for a moment.
    EXPECT_TRUE(testing::eventually(
        [&] {
          return typeLine(helper, reader.row, "after") == json({{"observedEventCount", 3}}) &&
                 testing::eventually(
                     [&] { return readFile(reader.file).find("after\n") != std::string::npos; },
                     2s);
        },
        10s))
        << helper.last << readFile(reader.file);
    const auto displays = helper.call("displays");
    ASSERT_EQ(displays.size(), 1u) << helper.last;
    const auto shot = helper.call("capture", {{"displayId", displays[0]["displayId"]}});
    ASSERT_TRUE(shot.is_object()) << helper.last;
    EXPECT_EQ(x11test::decodedOf(shot).width, 1280u);
  }

  testing::SwaySession sway_{x11test::unprivilegedUid};
};

TEST_F(HelperLosesSway, KilledMidRequestEveryRequestIsAnsweredAndASwayStartedAgainIsUsed) {
  Helper helper;
  helper.process().readLine();
  const auto reader = startReader(helper, "before");
  const auto displays = helper.call("displays");
  ASSERT_EQ(displays.size(), 1u) << helper.last;

  startLongTyping(helper, reader);
  std::this_thread::sleep_for(500ms);  // typing by now
  const auto killedAt = Clock::now();
  ASSERT_EQ(::kill(sway_.compositorPid(), SIGKILL), 0);
  EXPECT_NE(answeredInTime(helper, killedAt, "typing"), "");
  everyRequestAnswered(helper, displays[0], reader);

  sway_.startAgain();
  worksAgain(helper, "after");
}

TEST_F(HelperLosesSway, StoppedMidRequestEveryRequestIsAnsweredAndWorksOnceContinued) {
  Helper helper;
  helper.process().readLine();
  const auto reader = startReader(helper, "before");
  const auto displays = helper.call("displays");
  ASSERT_EQ(displays.size(), 1u) << helper.last;
  {
    startLongTyping(helper, reader);
    std::this_thread::sleep_for(500ms);
    const auto stoppedAt = Clock::now();
    testing::StoppedProcess stopped(sway_.compositorPid());
    EXPECT_NE(answeredInTime(helper, stoppedAt, "typing"), "");
    everyRequestAnswered(helper, displays[0], reader);
  }
  worksAgain(helper, "after");
  // The input asked for while the compositor was stopped was refused before any of it was
  // posted: none of it arrives once the compositor continues.
  EXPECT_EQ(readFile(reader.file).find("late"), std::string::npos);
}

}  // namespace
}  // namespace velmora::platform::wayland
