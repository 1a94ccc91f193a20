// Focus where no window manager answers _NET_ACTIVE_WINDOW: none at all, twm (no EWMH), dwm
// (lists it, but only marks the window urgent): the backend's seam calls against a private Xvfb.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/x11/x11_platform.h"
#include "support/x_session.h"

namespace velmora::x11test {
namespace {

using testing::eventually;
using testing::FixtureClient;
using testing::XSession;

template <class T>
struct Freed {
  T* value;
  ~Freed() { std::free(value); }
};

xcb_window_t inputFocus(xcb_connection_t* c) {
  Freed<xcb_get_input_focus_reply_t> reply{
      xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)};
  return reply.value ? reply.value->focus : xcb_window_t{XCB_WINDOW_NONE};
}

void setFocus(xcb_connection_t* c, xcb_window_t window) {
  xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
  inputFocus(c);  // a round trip: done before the helper looks
}

// The root's child holding the window.
xcb_window_t topLevelOf(xcb_connection_t* c, xcb_window_t window) {
  while (true) {
    Freed<xcb_query_tree_reply_t> tree{xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr)};
    if (!tree.value || tree.value->parent == XCB_WINDOW_NONE) return XCB_WINDOW_NONE;
    if (tree.value->parent == tree.value->root) return window;
    window = tree.value->parent;
  }
}

// True when the window's top-level is stacked above the other's.
bool above(xcb_connection_t* c, xcb_window_t upper, xcb_window_t lower) {
  const auto root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  Freed<xcb_query_tree_reply_t> tree{xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr)};
  if (!tree.value) return false;
  const xcb_window_t* first = xcb_query_tree_children(tree.value);
  const std::vector<xcb_window_t> stack(first, first + xcb_query_tree_children_length(tree.value));
  const auto up = std::find(stack.begin(), stack.end(), topLevelOf(c, upper));
  const auto low = std::find(stack.begin(), stack.end(), topLevelOf(c, lower));
  return up != stack.end() && low != stack.end() && up > low;  // listed bottom to top
}

XSession::Options withoutManager() {
  XSession::Options options;
  options.windowManager = false;
  return options;
}

// The focus read from the input focus, wherever in a client it is.
TEST(FocusWithoutManager, TheFocusedWindowIsTheClientHoldingTheInputFocus) {
  XSession session(withoutManager());
  platform::x11::X11Platform platform(session.display());
  auto& fixture = session.startFixture({"--title", "Plain"});
  xcb_connection_t* c = session.connection();
  // A window of the test's own inside the fixture's: the focus there is the fixture's.
  const xcb_window_t inner = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, inner, fixture.window, 10, 10, 50, 50, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
  xcb_map_window(c, inner);

  struct Case {
    const char* where;
    xcb_window_t focus;
    std::optional<std::int32_t> frontmost;
  };
  for (const Case& k : {Case{"the client", fixture.window, fixture.pid()},
                        Case{"a window inside it", inner, fixture.pid()},
                        Case{"pointer root", XCB_INPUT_FOCUS_POINTER_ROOT, std::nullopt},
                        Case{"none", XCB_WINDOW_NONE, std::nullopt},
                        Case{"the client again", fixture.window, fixture.pid()}}) {
    SCOPED_TRACE(k.where);
    setFocus(c, k.focus);
    EXPECT_EQ(platform.workspace().frontmostApplicationPid(), k.frontmost);
    // A moment after one that read the focus sends the read ahead: the same answer.
    for (int round = 0; round < 2; ++round) {
      const auto moment = platform.beginObservationMoment();
      EXPECT_EQ(platform.workspace().frontmostApplicationPid(), k.frontmost);
    }
  }
}

// No manager: the helper gives the focus and raises the window itself, as its input model asks;
// a protected program's window is left alone.
TEST(FocusWithoutManager, ActivationFocusesAndRaisesTheWindowItself) {
  XSession session(withoutManager());
  platform::x11::X11Platform platform(session.display());
  xcb_connection_t* c = session.connection();
  auto& plain = session.startFixture({"--title", "Plain", "--geometry", "300x200+50+50"});
  auto& active = session.startFixture(
      {"--title", "Takes focus", "--take-focus", "--geometry", "300x200+100+80"});
  auto& locker =
      session.startFixture({"--title", "Locked", "--geometry", "300x200+150+110"}, "xsecurelock");
  auto& cover = session.startFixture({"--title", "Cover", "--geometry", "400x300+0+0"});
  setFocus(c, cover.window);

  struct Case {
    FixtureClient* fixture;
    bool focused;
  };
  for (const Case& k : {Case{&plain, true}, Case{&active, true}, Case{&locker, false}}) {
    SCOPED_TRACE(k.fixture->window);
    const xcb_window_t before = inputFocus(c);
    platform.workspace().activateIgnoringOtherApps(k.fixture->pid(), k.fixture->window);
    if (!k.focused) {
      EXPECT_EQ(inputFocus(c), before);
      EXPECT_TRUE(above(c, cover.window, k.fixture->window));
      continue;
    }
    EXPECT_TRUE(eventually([&] { return inputFocus(c) == k.fixture->window; }));
    EXPECT_TRUE(above(c, k.fixture->window, cover.window));
    EXPECT_EQ(platform.workspace().frontmostApplicationPid(), k.fixture->pid());
    auto& ax = platform.accessibility();
    const auto window = ax.copyElement(ax.createApplication(k.fixture->pid()), "AXFocusedWindow");
    ASSERT_TRUE(window);
    EXPECT_EQ(ax.copyBool(*window, "AXFocused"), true);
  }
  // The globally active client was sent WM_TAKE_FOCUS with a real timestamp, and took it.
  std::optional<std::string> report;
  while ((report = active.nextReport(std::chrono::milliseconds(500))) &&
         report->rfind("take focus ", 0) != 0) {
  }
  ASSERT_TRUE(report);
  EXPECT_NE(*report, "take focus 0");
}

// A manager that does not answer _NET_ACTIVE_WINDOW requests: twm lacks EWMH altogether, dwm lists
// it but only marks the window urgent and takes the focus back from a client that grabs it.
TEST(FocusWithoutManager, ActivationWorksWhereTheManagerDoesNotActivate) {
  for (const auto manager : {testing::WindowManager::twm, testing::WindowManager::dwm}) {
    SCOPED_TRACE(testing::nameOf(manager));
    XSession::Options options;
    options.manager = manager;
    XSession session(options);
    platform::x11::X11Platform platform(session.display());
    xcb_connection_t* c = session.connection();
    auto& first = session.startFixture({"--title", "First", "--geometry", "300x200+50+50"});
    auto& second = session.startFixture({"--title", "Second", "--geometry", "300x200+100+80"});
    ASSERT_TRUE(eventually(
        [&] { return session.isManaged(first.window) && session.isManaged(second.window); }));
    const bool reparents = topLevelOf(c, first.window) != first.window;

    for (auto* fixture : {&first, &second, &first}) {
      SCOPED_TRACE(fixture->window);
      auto& ax = platform.accessibility();
      platform.workspace().activateIgnoringOtherApps(fixture->pid(), fixture->window);
      const auto windows = ax.copyElements(ax.createApplication(fixture->pid()), "AXWindows");
      ASSERT_TRUE(windows && windows->size() == 1);
      ax.performAction(windows->front(), "AXRaise");
      EXPECT_TRUE(eventually([&] { return inputFocus(c) == fixture->window; }));
      EXPECT_TRUE(eventually([&] { return ax.copyBool(windows->front(), "AXFocused") == true; }));
      EXPECT_EQ(platform.workspace().frontmostApplicationPid(), fixture->pid());
      // twm raises the frame it is asked to, once it has read the request; dwm tiles, so nothing
      // covers the window.
      const auto* other = fixture == &first ? &second : &first;
      if (reparents) {
        EXPECT_TRUE(eventually([&] { return above(c, fixture->window, other->window); }));
      }
    }
    if (!reparents) continue;
    // twm may put the focus on the frame: still the client's.
    setFocus(c, topLevelOf(c, second.window));
    EXPECT_EQ(platform.workspace().frontmostApplicationPid(), second.pid());
  }
}

// A manager killed while the helper runs leaves its check window named on the root, and its
// last _NET_ACTIVE_WINDOW: both are seen as stale at the next read, and the input focus counts.
TEST(FocusWithoutManager, AManagerThatDiedIsSeenGoneAtTheNextRead) {
  XSession session(withoutManager());
  // Started as any client, so that the test can kill it while the session goes on.
  auto& manager = session.startProgram({"/usr/bin/dwm"});
  platform::x11::X11Platform platform(session.display());
  xcb_connection_t* c = session.connection();
  auto& first = session.startFixture({"--title", "First"});
  auto& second = session.startFixture({"--title", "Second"});
  ASSERT_TRUE(eventually(
      [&] { return session.isManaged(first.window) && session.isManaged(second.window); }));
  platform.workspace().activateIgnoringOtherApps(first.pid(), first.window);
  ASSERT_TRUE(eventually([&] { return session.activeWindow() == first.window; }));
  EXPECT_EQ(platform.workspace().frontmostApplicationPid(), first.pid());

  ::kill(manager.pid(), SIGKILL);
  manager.wait();
  ASSERT_EQ(session.activeWindow(), first.window) << "the dead manager's property stays";
  setFocus(c, second.window);
  EXPECT_EQ(platform.workspace().frontmostApplicationPid(), second.pid());
  platform.workspace().activateIgnoringOtherApps(first.pid(), first.window);
  EXPECT_EQ(inputFocus(c), first.window);
  EXPECT_EQ(platform.workspace().frontmostApplicationPid(), first.pid());
}

}  // namespace
}  // namespace velmora::x11test
