// A server that does not answer, because another client holds a server grab or because it was
// stopped: the waits give up within their bound or at a cancel, and once the server answers
// again everything works on the same connections.
#include <gtest/gtest.h>
#include <signal.h>
#include <xcb/res.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>
#include <utility>

#include "platform/platform.h"
#include "platform/x11/connection/xcb_reply_wait.h"
#include "support/fixture_reports.h"
#include "support/stopped_process.h"
#include "support/x_session.h"
#include "x11/helper_client.h"

namespace velmora::x11test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::eventually;
using testing::XSession;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A server grab of the test's own connection, in force once the constructor returns.
class ServerGrab {
 public:
  explicit ServerGrab(xcb_connection_t* c) : c_(c) {
    xcb_grab_server(c_);
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  }
  ~ServerGrab() { release(); }
  void release() {
    if (std::exchange(held_, false)) {
      xcb_ungrab_server(c_);
      xcb_flush(c_);
    }
  }

 private:
  xcb_connection_t* c_;
  bool held_ = true;
};

// The clients the server knows, by resource base: a reconnect would change the set.
std::set<std::uint32_t> serverClients(xcb_connection_t* c) {
  std::set<std::uint32_t> bases;
  auto* reply = xcb_res_query_clients_reply(c, xcb_res_query_clients(c), nullptr);
  if (!reply) return bases;
  auto it = xcb_res_query_clients_clients_iterator(reply);
  for (; it.rem > 0; xcb_res_client_next(&it)) bases.insert(it.data->resource_base);
  std::free(reply);
  return bases;
}

xcb_atom_t internedAtom(xcb_connection_t* c, const char* name, velmora::x11::ReplyWait* wait) {
  const auto cookie = xcb_intern_atom(c, 1, static_cast<std::uint16_t>(std::strlen(name)), name);
  void* raw = nullptr;
  *wait = velmora::x11::waitForReply(c, cookie.sequence, &raw, nullptr, 5s);
  auto* reply = static_cast<xcb_intern_atom_reply_t*>(raw);
  const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(reply);
  return atom;
}

TEST(ReplyWaitPolicy, OneBoundPerStallACancelWithinASliceAndRepliesInOrderAfter) {
  using velmora::x11::ReplyWait;
  XSession::Options options;
  options.windowManager = false;
  XSession session(options);
  xcb_connection_t* c = xcb_connect(session.display().c_str(), nullptr);
  xcb_connection_t* other = xcb_connect(session.display().c_str(), nullptr);
  ASSERT_EQ(xcb_connection_has_error(c), 0);
  ASSERT_EQ(xcb_connection_has_error(other), 0);
  ReplyWait wait{};
  ASSERT_EQ(internedAtom(c, "WM_NAME", &wait), XCB_ATOM_WM_NAME);

  ServerGrab grab(session.connection());
  {
    const velmora::x11::ReplyDeadline deadline(200ms);
    auto start = Clock::now();
    internedAtom(c, "WM_NAME", &wait);
    EXPECT_EQ(wait, ReplyWait::timedOut);
    EXPECT_GE(secondsSince(start), 0.2);
    EXPECT_LT(secondsSince(start), 0.2 + 0.2);
    EXPECT_TRUE(velmora::x11::connectionStalled(c));
  }
  // Stalled: later waits give up at once, whatever their bound.
  auto start = Clock::now();
  internedAtom(c, "WM_CLASS", &wait);
  EXPECT_EQ(wait, ReplyWait::timedOut);
  EXPECT_LT(secondsSince(start), 0.1);
  // A cancel of the thread's request ends a wait on a connection that is not stalled.
  {
    std::atomic<bool> canceled{false};
    const platform::RequestScope request([&canceled] { return canceled.load(); });
    std::thread canceler([&canceled] {
      std::this_thread::sleep_for(100ms);
      canceled = true;
    });
    start = Clock::now();
    internedAtom(other, "WM_NAME", &wait);
    canceler.join();
    EXPECT_EQ(wait, ReplyWait::canceled);
    EXPECT_LT(secondsSince(start), 0.1 + 0.1);
    EXPECT_FALSE(velmora::x11::connectionStalled(other));
  }

  grab.release();
  EXPECT_TRUE(eventually([&] { return !velmora::x11::connectionStalled(c); }, 2s));
  // The replies given up on were discarded: the next reply is this request's own.
  EXPECT_EQ(internedAtom(c, "WM_CLASS", &wait), XCB_ATOM_WM_CLASS);
  EXPECT_EQ(wait, ReplyWait::arrived);
  EXPECT_EQ(internedAtom(other, "WM_ICON_NAME", &wait), XCB_ATOM_WM_ICON_NAME);
  velmora::x11::forgetConnection(c);
  xcb_disconnect(c);
  xcb_disconnect(other);
}

class HelperOnStalledServer : public ::testing::Test {
 protected:
  HelperOnStalledServer() {
    helper_.process().readLine();  // the ready packet
    fixture_ = &session_.startFixture({"--title", "Alpha"});
    window_ = fixture_->window;
  }
  bool listed() { return !rowFor(helper_.call("list", {{"limit", 16}}), window_).is_null(); }

  XSession session_;
  Helper helper_;
  testing::FixtureClient* fixture_ = nullptr;
  std::uint32_t window_ = 0;
};

TEST_F(HelperOnStalledServer, UnderAServerGrabACancelEndsTheListAndTheRequestBehindIsServed) {
  ASSERT_TRUE(eventually([&] { return listed(); })) << helper_.last;
  ServerGrab grab(session_.connection());
  helper_.send("list", {{"limit", 16}});
  const auto list = helper_.lastId();
  std::this_thread::sleep_for(100ms);  // the list is waiting on the server by now
  const auto canceledAt = Clock::now();
  helper_.cancel(list);
  helper_.send("identity");
  const auto identity = helper_.lastId();

  const auto first = helper_.answer(3s);
  EXPECT_EQ(first.value("id", ""), list) << first;
  EXPECT_EQ(first.value("error", ""), "canceled") << first;
  EXPECT_LT(secondsSince(canceledAt), 1.0);
  const auto second = helper_.answer(3s);
  EXPECT_EQ(second.value("id", ""), identity) << second;
  EXPECT_EQ(second.value("ok", false), true) << second;

  grab.release();
  EXPECT_TRUE(listed()) << helper_.last;
}

TEST_F(HelperOnStalledServer, AStoppedServerCostsOneBoundAndWorksOnTheSameConnectionsAfter) {
  ASSERT_TRUE(eventually([&] { return listed(); })) << helper_.last;
  ASSERT_TRUE(helper_.call("displays").is_array()) << helper_.last;
  const auto clients = serverClients(session_.connection());
  {
    testing::StoppedProcess stopped(session_.serverPid());
    const double bound = std::chrono::duration<double>(velmora::x11::defaultReplyBound).count();
    const double slice = std::chrono::duration<double>(velmora::x11::replyWaitSlice).count();
    auto start = Clock::now();
    helper_.send("list", {{"limit", 16}});
    EXPECT_TRUE(helper_.answer(3s).contains("id")) << "no answer";
    // Scheduling on a loaded machine gets a margin beyond the bound and its slice.
    EXPECT_LT(secondsSince(start), bound + slice + 0.3);
    // The stall is known: the next request does not wait for the server again.
    start = Clock::now();
    helper_.send("list", {{"limit", 16}});
    EXPECT_TRUE(helper_.answer(3s).contains("id")) << "no answer";
    EXPECT_LT(secondsSince(start), 0.3);
  }
  EXPECT_TRUE(eventually([&] { return listed(); }, 3s)) << helper_.last;
  const auto displays = helper_.call("displays");
  ASSERT_EQ(displays.size(), 1u) << helper_.last;
  EXPECT_TRUE(helper_.call("capture", {{"displayId", displays[0]["displayId"]}}).is_object())
      << helper_.last;
  EXPECT_EQ(serverClients(session_.connection()), clients);
}

TEST_F(HelperOnStalledServer, KeysTypedWhileTheServerIsStoppedNeverArriveLate) {
  json row;
  ASSERT_TRUE(eventually([&] {
    row = rowFor(helper_.call("list", {{"limit", 16}}), window_);
    return row.is_object();
  })) << helper_.last;
  ASSERT_EQ(helper_.call("focus", {{"expected", row}}), true) << helper_.last;
  ASSERT_TRUE(eventually([&] { return session_.activeWindow() == window_; }));
  // Aimed at the screen, so that no look at a window stops the input before it is posted.
  const auto typing = [&](const char* text) {
    return json{{"bounds", {{"left", 0}, {"top", 0}, {"width", 1280}, {"height", 800}}},
                {"events", {{{"kind", "text"}, {"text", text}}}}};
  };
  {
    testing::StoppedProcess stopped(session_.serverPid());
    const auto start = Clock::now();
    helper_.send("input", typing("late"));
    EXPECT_TRUE(helper_.answer(5s).contains("id")) << "no answer";
    // The guards' reads and the keyboard's round trip, one bound each at most.
    EXPECT_LT(secondsSince(start),
              2 * std::chrono::duration<double>(velmora::x11::defaultReplyBound).count() + 0.3);
  }
  ASSERT_TRUE(eventually([&] { return helper_.call("input", typing("now")).is_object(); }, 5s))
      << helper_.last;
  std::string typed;
  while (typed.size() < 3) {
    const auto line = fixture_->nextReport();
    if (!line) break;
    if (line->rfind("key press ", 0) == 0) typed += testing::keyReportText(*line);
  }
  EXPECT_EQ(typed, "now");
}

TEST(HelperStartedOnStalledServer, AnswersWithinTheBoundAndConnectsOnceTheServerContinues) {
  XSession session;
  auto& alpha = session.startFixture({"--title", "Alpha"});
  testing::StoppedProcess stopped(session.serverPid());
  // Its connections cannot even be set up; the helper still starts and answers.
  Helper helper;
  auto start = Clock::now();
  ASSERT_TRUE(helper.process().readLine(3s).has_value()) << "no ready packet";
  helper.send("list", {{"limit", 16}});
  EXPECT_TRUE(helper.answer(3s).contains("id")) << "no answer";
  EXPECT_LT(secondsSince(start),
            4 * std::chrono::duration<double>(velmora::x11::defaultReplyBound).count());
  stopped.resume();
  EXPECT_TRUE(eventually(
      [&] {
        return !rowFor(helper.call("list", {{"limit", 16}}), alpha.window).is_null();
      },
      5s))
      << helper.last;
}

}  // namespace
}  // namespace velmora::x11test
