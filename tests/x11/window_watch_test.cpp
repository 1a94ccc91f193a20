// The watched window's look, trusted between moments only while no change to it has come in.
#include "platform/x11/windows/window_watch.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/x11/windows/window_stack.h"
#include "support/x_session.h"

namespace velmora::x11test {
namespace {

using platform::x11::ServerSession;
using platform::x11::WindowWatch;
using testing::eventually;
using testing::XSession;

class WindowWatchTest : public ::testing::Test {
 protected:
  // Any reply orders the events sent before it: read them into the queue.
  void sync() {
    std::free(xcb_get_input_focus_reply(session_->connection(),
                                        xcb_get_input_focus(session_->connection()), nullptr));
  }
  // A look the watch may answer for later.
  std::optional<platform::x11::ClientWindow> look(xcb_window_t window, xcb_window_t frame) {
    watch_.selectBefore(*session_, window, frame);
    auto seen = platform::x11::describeWindow(*session_, window, frame);
    watch_.remember(*session_, window, seen);
    return seen;
  }
  std::uint32_t ourMask(xcb_window_t window) {
    auto* reply = xcb_get_window_attributes_reply(
        session_->connection(), xcb_get_window_attributes(session_->connection(), window), nullptr);
    const std::uint32_t mask = reply ? reply->your_event_mask : 0;
    std::free(reply);
    return mask;
  }

  XSession x_;
  std::shared_ptr<ServerSession> session_ = ServerSession::open(x_.display());
  WindowWatch watch_;
};

TEST_F(WindowWatchTest, AChangeToTheWindowOrItsFrameEndsTheTrust) {
  struct Case {
    const char* name;
    std::function<void(XSession&, xcb_window_t)> change;
    bool seen;  // the change counts
  };
  const auto tool = [](std::vector<std::string> args) {
    return [args](XSession& x, xcb_window_t window) {
      auto argv = args;
      for (auto& a : argv) {
        if (a == "W") a = std::to_string(window);
        if (a == "DISPLAY") a = x.display();
      }
      ASSERT_TRUE(x.run(argv));
    };
  };
  const Case cases[] = {
      {"moved", tool({"/usr/bin/xdotool", "windowmove", "W", "300", "200"}), true},
      {"resized", tool({"/usr/bin/xdotool", "windowsize", "W", "333", "222"}), true},
      {"retitled", tool({"/usr/bin/xdotool", "set_window", "--name", "Renamed", "W"}), true},
      {"minimized", tool({"/usr/bin/xdotool", "windowminimize", "W"}), true},
      {"closed", tool({"/usr/bin/xdotool", "windowclose", "W"}), true},
      {"a property no look reads",
       tool({"/usr/bin/xprop", "-display", "DISPLAY", "-id", "W", "-f", "_VELMORA_OTHER", "8s",
             "-set", "_VELMORA_OTHER", "x"}),
       false},
  };
  ASSERT_TRUE(session_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& fixture = x_.startFixture({"--title", "Watched", "--geometry", "200x150+40+40"});
    const auto first = platform::x11::describeWindow(*session_, fixture.window);
    ASSERT_TRUE(first);
    watch_.begin();
    const auto seen = look(fixture.window, first->topLevel);
    ASSERT_TRUE(seen);
    sync();
    EXPECT_EQ(watch_.unchanged(*session_, fixture.window), seen) << "nothing changed yet";

    c.change(x_, fixture.window);
    // Until the server shows the change (a property no look reads is set once the tool ends).
    ASSERT_TRUE(eventually([&] {
      return !c.seen || platform::x11::describeWindow(*session_, fixture.window) != seen;
    }));
    sync();
    if (c.seen) {
      EXPECT_EQ(watch_.unchanged(*session_, fixture.window), std::nullopt);
    } else {
      EXPECT_EQ(watch_.unchanged(*session_, fixture.window), seen);
    }
    watch_.end(session_.get());
    fixture.process.reset();
  }
}

TEST_F(WindowWatchTest, NothingStaysSelectedOnceTheRequestEnds) {
  auto& fixture = x_.startFixture({"--title", "Watched"});
  ASSERT_TRUE(session_);
  const auto first = platform::x11::describeWindow(*session_, fixture.window);
  ASSERT_TRUE(first);
  watch_.begin();
  ASSERT_TRUE(look(fixture.window, first->topLevel));
  EXPECT_NE(ourMask(fixture.window), 0u);
  EXPECT_NE(ourMask(first->topLevel), 0u);
  watch_.end(session_.get());
  EXPECT_EQ(ourMask(fixture.window), 0u);
  EXPECT_EQ(ourMask(first->topLevel), 0u);
  // Outside a request a look is neither watched nor answered for.
  ASSERT_TRUE(look(fixture.window, first->topLevel));
  EXPECT_EQ(ourMask(fixture.window), 0u);
  EXPECT_EQ(watch_.unchanged(*session_, fixture.window), std::nullopt);
}

TEST_F(WindowWatchTest, AWrongFrameGuessIsNotTrusted) {
  auto& fixture = x_.startFixture({"--title", "Watched"});
  auto& other = x_.startFixture({"--title", "Other"});
  ASSERT_TRUE(session_);
  const auto otherLook = platform::x11::describeWindow(*session_, other.window);
  ASSERT_TRUE(otherLook);
  watch_.begin();
  // The frame selected before the look was another window's: the window's own frame could have
  // moved unseen, so the next look asks the server again.
  ASSERT_TRUE(look(fixture.window, otherLook->topLevel));
  sync();
  EXPECT_EQ(watch_.unchanged(*session_, fixture.window), std::nullopt);
  watch_.end(session_.get());
}

}  // namespace
}  // namespace velmora::x11test
