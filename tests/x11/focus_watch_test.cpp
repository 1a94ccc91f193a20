// The focus read while an input request runs: the watch stands for the manager's properties,
// and any change to them is read at the next look, as a full read would have seen it.
#include <gtest/gtest.h>
#include <xcb/screensaver.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/x11/focus/focused_window.h"
#include "platform/x11/windows/window_watch.h"
#include "support/x_session.h"

namespace velmora::x11test {
namespace {

using platform::x11::FocusedWindowReader;
using platform::x11::ServerSession;
using platform::x11::WindowWatch;
using testing::XSession;

// No real manager: the test plays an EWMH one from its own connection, so that it can change
// or kill it at will.
class FocusWatchTest : public ::testing::Test {
 public:  // the cases' changes use the fixture's helpers
  xcb_connection_t* c() { return x_.connection(); }
  xcb_atom_t atom(const char* name) {
    auto* reply = xcb_intern_atom_reply(c(), xcb_intern_atom(c(), 0, strlen(name), name), nullptr);
    const xcb_atom_t value = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return value;
  }
  xcb_window_t window() {
    const xcb_window_t w = xcb_generate_id(c());
    xcb_create_window(c(), 0, w, x_.root(), 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    return w;
  }
  void set(xcb_window_t on, const char* name, xcb_atom_t type, std::vector<std::uint32_t> items) {
    xcb_change_property(c(), XCB_PROP_MODE_REPLACE, on, atom(name), type, 32,
                        static_cast<std::uint32_t>(items.size()), items.data());
  }
  // A manager whose check window names itself and which supports _NET_ACTIVE_WINDOW.
  xcb_window_t startManager() {
    const xcb_window_t check = window();
    set(check, "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW, {check});
    set(x_.root(), "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW, {check});
    set(x_.root(), "_NET_SUPPORTED", XCB_ATOM_ATOM, {atom("_NET_ACTIVE_WINDOW")});
    return check;
  }
  void sync() { std::free(xcb_get_input_focus_reply(c(), xcb_get_input_focus(c()), nullptr)); }

  XSession x_{XSession::Options{.windowManager = false}};
  std::shared_ptr<ServerSession> session_ = ServerSession::open(x_.display());
  WindowWatch watch_;
  FocusedWindowReader reader_{&watch_};
};

TEST_F(FocusWatchTest, EveryChangeToTheManagerIsReadAtTheNextLook) {
  struct Case {
    const char* name;
    // Changes the manager; the state the next read must show.
    std::function<void(FocusWatchTest&, xcb_window_t check, xcb_window_t active)> change;
    bool activeNamed;  // the next read still comes from _NET_ACTIVE_WINDOW
    bool watched;      // and the one after that is answered by the watch again
  };
  const Case cases[] = {
      {"another active window",
       [](FocusWatchTest& t, xcb_window_t, xcb_window_t) {
         t.set(t.x_.root(), "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW, {t.window()});
       },
       true, true},
      {"the check window gone",
       [](FocusWatchTest& t, xcb_window_t check, xcb_window_t) {
         xcb_destroy_window(t.c(), check);
       },
       false, false},
      {"the check window no longer naming itself",
       [](FocusWatchTest& t, xcb_window_t check, xcb_window_t) {
         xcb_delete_property(t.c(), check, t.atom("_NET_SUPPORTING_WM_CHECK"));
       },
       false, false},
      {"a new manager", [](FocusWatchTest& t, xcb_window_t, xcb_window_t) { t.startManager(); },
       true, true},
      {"a root property the read does not use",
       [](FocusWatchTest& t, xcb_window_t, xcb_window_t) {
         t.set(t.x_.root(), "_VELMORA_OTHER", XCB_ATOM_CARDINAL, {1});
       },
       true, true},
  };
  ASSERT_TRUE(session_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const xcb_window_t check = startManager();
    const xcb_window_t active = window();
    set(x_.root(), "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW, {active});
    sync();
    watch_.begin();
    // The same reads without a watch: what they show is what the watched reads must show.
    FocusedWindowReader plain;
    // The first read learns the manager, the second is made under the watch's selections.
    for (int i = 0; i < 2; ++i) {
      plain.read(*session_);
      const auto state = reader_.read(*session_);
      EXPECT_EQ(state.window, active);
      EXPECT_EQ(state.support.check, check);
    }
    ASSERT_TRUE(watch_.remembersManager(*session_));
    EXPECT_EQ(reader_.read(*session_).window, active) << "answered by the watch";

    c.change(*this, check, active);
    sync();
    const auto expected = plain.read(*session_);
    const auto state = reader_.read(*session_);
    EXPECT_EQ(state.window, expected.window);
    EXPECT_EQ(state.support.check, expected.support.check);
    EXPECT_EQ(state.support.activation, c.activeNamed);
    reader_.read(*session_);
    EXPECT_EQ(watch_.remembersManager(*session_), c.watched);
    watch_.end(session_.get());
    EXPECT_FALSE(watch_.remembersManager(*session_)) << "nothing outlives the request";
  }
}

}  // namespace
}  // namespace velmora::x11test

namespace velmora::x11test {
namespace {

// The saver's state, kept between the checks of one request only while no notification comes.
TEST_F(FocusWatchTest, TheSaverTurningOnOrOffIsReadAtTheNextLook) {
  ASSERT_TRUE(session_);
  const auto saverOn = [&] {
    auto* reply = xcb_screensaver_query_info_reply(
        session_->connection(), xcb_screensaver_query_info(session_->connection(), x_.root()),
        nullptr);
    const bool on = reply && reply->state == XCB_SCREENSAVER_STATE_ON;
    std::free(reply);
    return on;
  };
  watch_.begin();
  ASSERT_TRUE(watch_.watchSaver(*session_));
  watch_.saverRead(*session_, saverOn());
  sync();
  EXPECT_EQ(watch_.saverUnchanged(*session_), std::optional<bool>(false));
  for (const char* change : {"activate", "reset"}) {
    SCOPED_TRACE(change);
    ASSERT_TRUE(x_.run({"/usr/bin/xset", "-display", x_.display(), "s", change}));
    sync();
    std::free(xcb_get_input_focus_reply(session_->connection(),
                                        xcb_get_input_focus(session_->connection()), nullptr));
    EXPECT_EQ(watch_.saverUnchanged(*session_), std::nullopt) << "a notification came";
    ASSERT_TRUE(watch_.watchSaver(*session_));
    const bool on = saverOn();
    EXPECT_EQ(on, std::string(change) == "activate");
    watch_.saverRead(*session_, on);
    EXPECT_EQ(watch_.saverUnchanged(*session_), std::optional<bool>(on));
  }
  watch_.end(session_.get());
  EXPECT_FALSE(watch_.remembersSaver(*session_)) << "nothing outlives the request";
}

}  // namespace
}  // namespace velmora::x11test
