// The X11 backend's seam calls against a private Xvfb with openbox and our fixture clients.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>
#include <utility>

#include "platform/linux/protected_processes.h"
#include "platform/x11/windows/window_layers.h"
#include "platform/x11/windows/window_stack.h"
#include "platform/x11/x11_platform.h"
#include "support/x_session.h"

namespace velmora::x11test {
namespace {

using platform::AxElement;
using platform::Rect;
using platform::WindowEntry;
using testing::eventually;
using testing::FixtureClient;
using testing::XSession;

class X11Backend : public ::testing::Test {
 protected:
  std::optional<WindowEntry> listed(std::uint32_t window) {
    const auto entries = platform_.windowServer().onScreenWindows();
    if (!entries) return std::nullopt;
    for (const auto& entry : *entries) {
      if (entry.number == window) return entry;
    }
    return std::nullopt;
  }
  // Application windows (layer 0) front to back.
  std::vector<std::uint32_t> listedNumbers() {
    std::vector<std::uint32_t> numbers;
    for (const auto& entry :
         platform_.windowServer().onScreenWindows().value_or(std::vector<WindowEntry>{})) {
      if (entry.layer == 0) numbers.push_back(entry.number.value_or(0));
    }
    return numbers;
  }
  Rect frameOf(std::uint32_t window) {
    const auto g = session_.frameGeometry(window).value_or(std::vector<std::int32_t>{0, 0, 0, 0});
    return Rect{double(g[0]), double(g[1]), double(g[2]), double(g[3])};
  }

  XSession session_;
  platform::x11::X11Platform platform_{session_.display()};
};

TEST_F(X11Backend, PermissionsFollowTheReachableDisplay) {
  EXPECT_TRUE(platform_.accessibility().isProcessTrusted());  // Xvfb has XTEST
  EXPECT_TRUE(platform_.windowServer().preflightScreenCaptureAccess());
}

TEST_F(X11Backend, OneMonitorIsTheMainDisplayWithTheScreensPixels) {
  auto& server = platform_.windowServer();
  ASSERT_EQ(server.activeDisplayCount(), 1u);
  const auto ids = server.activeDisplayList(8);
  ASSERT_TRUE(ids && ids->size() == 1);
  const auto id = ids->front();
  EXPECT_NE(id, 0u);
  EXPECT_EQ(server.mainDisplayId(), id);
  EXPECT_EQ(server.displayBounds(id), (Rect{0, 0, 1280, 800}));
  EXPECT_EQ(server.displayPixelsWide(id), 1280u);
  EXPECT_EQ(server.displayPixelsHigh(id), 800u);
  EXPECT_EQ(server.displayBounds(id + 12345), Rect{});  // an unknown display has no bounds
}

TEST_F(X11Backend, TwoMonitorsAreTwoDisplaysAndThePrimaryOneIsMain) {
  ASSERT_TRUE(
      session_.run({"/usr/bin/xrandr", "--setmonitor", "left", "640/170x800/210+0+0", "screen"}));
  ASSERT_TRUE(
      session_.run({"/usr/bin/xrandr", "--setmonitor", "*right", "640/170x800/210+640+0", "none"}));
  auto& server = platform_.windowServer();
  ASSERT_EQ(server.activeDisplayCount(), 2u);
  const auto ids = server.activeDisplayList(8).value_or(std::vector<std::uint32_t>{});
  ASSERT_EQ(ids.size(), 2u);
  std::vector<Rect> bounds;
  for (const auto id : ids) bounds.push_back(server.displayBounds(id));
  std::sort(bounds.begin(), bounds.end(), [](const Rect& a, const Rect& b) { return a.x < b.x; });
  EXPECT_EQ(bounds[0], (Rect{0, 0, 640, 800}));
  EXPECT_EQ(bounds[1], (Rect{640, 0, 640, 800}));
  EXPECT_EQ(server.displayBounds(server.mainDisplayId()), (Rect{640, 0, 640, 800}));
  EXPECT_EQ(server.activeDisplayList(1)->size(), 1u);
  // The id stays while the monitor exists.
  EXPECT_EQ(server.activeDisplayList(8), ids);
}

TEST_F(X11Backend, ListsClientWindowsFrontToBackWithTheirTrueOwnersNamesAndFrames) {
  auto& alpha = session_.startFixture({"--title", "Alpha", "--geometry", "300x200+50+60"});
  auto& forged = session_.startFixture({"--title", "Forged", "--pid", "forge=1"});
  auto& silent = session_.startFixture({"--title", "Silent", "--pid", "omit"});
  auto& latin = session_.startFixture({"--title", "Café €", "--latin1-name"});
  auto& xeyes = session_.startProgram({"/usr/bin/xeyes"});

  std::optional<WindowEntry> eyes;
  ASSERT_TRUE(eventually([&] {
    for (const auto& entry :
         platform_.windowServer().onScreenWindows().value_or(std::vector<WindowEntry>{})) {
      if (entry.ownerPid == xeyes.pid()) eyes = entry;
    }
    return eyes.has_value();
  })) << "xeyes (no _NET_WM_PID) is listed under its real pid";
  EXPECT_EQ(eyes->name, "xeyes");

  struct Case {
    FixtureClient* fixture;
    std::string name;
  };
  // WM_NAME in ISO 8859-1 reads back as UTF-8; "€" is not Latin-1 and arrives as the byte the
  // fixture wrote for it, which is no valid text, so it is repaired.
  for (const Case& c : {Case{&alpha, "Alpha"}, Case{&forged, "Forged"}, Case{&silent, "Silent"}}) {
    SCOPED_TRACE(c.name);
    const auto entry = listed(c.fixture->window);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->ownerPid, c.fixture->pid());
    EXPECT_EQ(entry->name, c.name);
    EXPECT_EQ(entry->layer, 0);
    EXPECT_EQ(entry->isOnscreen, true);
    EXPECT_EQ(entry->bounds, frameOf(c.fixture->window));
    EXPECT_EQ(entry->ownerName, std::nullopt);
  }
  const auto latinEntry = listed(latin.window);
  ASSERT_TRUE(latinEntry);
  EXPECT_TRUE(latinEntry->name && latinEntry->name->starts_with("Café "));

  // The frame includes the decorations: wider and taller than the client's 300x200.
  const auto alphaBounds = *listed(alpha.window)->bounds;
  EXPECT_GT(alphaBounds.width, 300);
  EXPECT_GT(alphaBounds.height, 200);

  // Front to back: the last window mapped is on top.
  const auto numbers = listedNumbers();
  const auto at = [&](std::uint32_t w) { return std::find(numbers.begin(), numbers.end(), w); };
  EXPECT_LT(at(latin.window), at(silent.window));
  EXPECT_LT(at(silent.window), at(forged.window));
  EXPECT_LT(at(forged.window), at(alpha.window));
}

TEST_F(X11Backend, AClientSideShadowIsNotPartOfTheBounds) {
  auto& shadowed = session_.startFixture({"--title", "Shadowed", "--gtk-extents", "10,12,14,16"});
  const auto frame = frameOf(shadowed.window);
  const auto entry = listed(shadowed.window);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->bounds, (Rect{frame.x + 10, frame.y + 14, frame.width - 22, frame.height - 30}));
}

TEST_F(X11Backend, AnUnframedWindowIsCapturedAsItsBoundsWithoutItsShadow) {
  // A top-level of its own: the bounds lie inside it by the shadow margin.
  auto& popup = session_.startFixture({"--title", "Popup", "--override-redirect", "--geometry",
                                       "300x200+100+100", "--gtk-extents", "10,12,14,16", "--fill",
                                       "ff0000", "--csd", "00ff00"});
  std::optional<WindowEntry> entry;
  ASSERT_TRUE(eventually([&] { return (entry = listed(popup.window)).has_value(); }));
  ASSERT_EQ(entry->bounds, (Rect{110, 114, 278, 170}));
  auto take = [&](platform::ContentFilter filter, std::int64_t w, std::int64_t h) {
    auto done = std::make_shared<std::promise<std::shared_ptr<platform::Image>>>();
    auto future = done->get_future();
    auto handle = platform_.screenCapture().captureScreenshot(
        filter, {.width = w, .height = h},
        [done](auto image, auto) { done->set_value(image ? *image : nullptr); });
    if (!handle || future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      return std::shared_ptr<platform::Image>();
    }
    return future.get();
  };
  auto pixel = [](const platform::Image& image, std::int64_t x, std::int64_t y) {
    const auto* p = image.pixels.data() + y * image.bytesPerRow + x * 4;
    return (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
  };
  const auto display =
      take({platform::ContentFilter::Kind::display, platform_.windowServer().mainDisplayId()}, 1280,
           800);
  const auto window = take({platform::ContentFilter::Kind::window, popup.window}, 278, 170);
  ASSERT_TRUE(display && window);
  ASSERT_EQ(window->width, 278);
  int differing = 0, shadow = 0;
  for (int y = 0; y < 170; ++y) {
    for (int x = 0; x < 278; ++x) {
      differing += pixel(*window, x, y) != pixel(*display, 110 + x, 114 + y);
      shadow += pixel(*window, x, y) != 0xff0000u;
    }
  }
  EXPECT_EQ(differing, 0);
  EXPECT_EQ(shadow, 0);
  // A window that is gone is not captured.
  EXPECT_EQ(
      platform_.screenCapture().captureScreenshot({platform::ContentFilter::Kind::window, 0x7fffff},
                                                  {.width = 1, .height = 1}, [](auto, auto) {}),
      nullptr);
}

TEST_F(X11Backend, LayersFollowTheWindowTypeAndState) {
  namespace layer = platform::x11::layer;
  struct Case {
    std::vector<std::string> args;
    std::int64_t layer;
  };
  const std::vector<Case> cases = {
      {{"--type", "dock"}, layer::dock},
      {{"--type", "utility"}, layer::floating},
      {{"--state", "above"}, layer::floating},
      // A modal dialog is a window the user works in, not a panel above the rest.
      {{"--type", "dialog", "--state", "modal"}, layer::normal},
      {{"--type", "dialog", "--state", "modal", "--state", "above"}, layer::normal},
      {{"--type", "dialog"}, layer::normal},
      {{"--override-redirect"}, layer::popUpMenu},
      {{"--override-redirect", "--type", "popup"}, layer::popUpMenu},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto args = c.args;
    args.insert(args.end(), {"--title", "Layered"});
    auto& fixture = session_.startFixture(args);
    std::optional<WindowEntry> entry;
    ASSERT_TRUE(eventually([&] { return (entry = listed(fixture.window)).has_value(); }));
    EXPECT_EQ(entry->layer, c.layer);
    EXPECT_EQ(entry->ownerPid, fixture.pid());
  }
}

// A file chooser or an alert over its document: listed on layer 0 in front of its parent, and a
// look at it alone says the same as the list.
TEST_F(X11Backend, AModalTransientDialogIsListedLikeAnyWindow) {
  auto& parent = session_.startFixture({"--title", "Document"});
  auto& dialog = session_.startFixture({"--title", "Open File", "--type", "dialog", "--state",
                                        "modal", "--transient-for", std::to_string(parent.window)});
  const auto numbers = listedNumbers();
  ASSERT_EQ(numbers.size(), 2u);
  EXPECT_EQ(numbers.front(), dialog.window);
  EXPECT_EQ(numbers.back(), parent.window);
  const auto entry = listed(dialog.window);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->ownerPid, dialog.pid());
  EXPECT_EQ(entry->bounds, frameOf(dialog.window));
  EXPECT_EQ(platform_.windowServer().windowIncluding(dialog.window),
            std::vector<WindowEntry>{*entry});
}

TEST_F(X11Backend, DesktopWindowsAreExcludedDesktopElements) {
  auto& desktop = session_.startFixture({"--title", "Desktop", "--type", "desktop"});
  EXPECT_FALSE(listed(desktop.window));
  const auto alone = platform_.windowServer().windowIncluding(desktop.window);
  ASSERT_TRUE(alone && alone->size() == 1);
  EXPECT_LT(alone->front().layer.value_or(0), 0);
}

TEST_F(X11Backend, MinimizedWindowsAreNotOnScreen) {
  auto& iconic = session_.startFixture({"--title", "Iconic", "--iconic"});
  auto& later = session_.startFixture({"--title", "Later"});
  EXPECT_FALSE(listed(iconic.window));
  const auto alone = platform_.windowServer().windowIncluding(iconic.window);
  ASSERT_TRUE(alone && alone->size() == 1);
  EXPECT_EQ(alone->front().isOnscreen, false);

  ASSERT_TRUE(listed(later.window));
  ASSERT_TRUE(session_.run({"/usr/bin/xdotool", "windowminimize", std::to_string(later.window)}));
  EXPECT_TRUE(eventually([&] { return !listed(later.window); }));
  const auto app = platform_.accessibility().createApplication(later.pid());
  EXPECT_TRUE(eventually([&] {
    // The list's own windows are the on-screen ones; the window alone still says why.
    const auto entry = platform_.windowServer().windowIncluding(later.window);
    return entry && !entry->empty() && entry->front().isOnscreen == false;
  }));
}

TEST_F(X11Backend, OneWindowFollowsItsMovesAndIsGoneOnceClosed) {
  auto& fixture = session_.startFixture({"--title", "Mover", "--geometry", "200x150+40+40"});
  auto& server = platform_.windowServer();
  const auto before = server.windowIncluding(fixture.window);
  ASSERT_TRUE(before && before->size() == 1);
  EXPECT_EQ(before->front(), *listed(fixture.window));

  ASSERT_TRUE(session_.run(
      {"/usr/bin/xdotool", "windowmove", std::to_string(fixture.window), "400", "300"}));
  ASSERT_TRUE(eventually([&] {
    const auto now = server.windowIncluding(fixture.window);
    return now && now->size() == 1 && now->front().bounds != before->front().bounds;
  }));
  EXPECT_EQ(server.windowIncluding(fixture.window)->front().bounds, frameOf(fixture.window));

  ASSERT_TRUE(session_.run({"/usr/bin/xdotool", "windowclose", std::to_string(fixture.window)}));
  EXPECT_TRUE(eventually([&] {
    const auto now = server.windowIncluding(fixture.window);
    return now && now->empty();
  }));
  // A number that never was a window, and the root itself, are no windows either.
  EXPECT_EQ(server.windowIncluding(0x7fffff), std::vector<WindowEntry>{});
  EXPECT_EQ(server.windowIncluding(session_.root()), std::vector<WindowEntry>{});
}

// The frame a window had before is only a guess: whatever it names, the answer is the server's.
TEST_F(X11Backend, AWindowIsDescribedTheSameWhateverFrameIsGuessed) {
  auto& fixture = session_.startFixture({"--title", "Guessed", "--geometry", "200x150+40+40"});
  auto& other = session_.startFixture({"--title", "Other", "--geometry", "120x90+300+200"});
  const auto session = platform::x11::ServerSession::open(session_.display());
  ASSERT_TRUE(session);
  const auto truth = platform::x11::describeWindow(*session, fixture.window);
  const auto otherFrame = platform::x11::describeWindow(*session, other.window);
  ASSERT_TRUE(truth && otherFrame);
  ASSERT_NE(truth->topLevel, fixture.window);  // framed by openbox
  const std::pair<const char*, xcb_window_t> guesses[] = {
      {"its own frame", truth->topLevel},    {"another window's frame", otherFrame->topLevel},
      {"the window itself", fixture.window}, {"the root", session->root()},
      {"no window at all", 0x7ffff0},
  };
  for (const auto& [what, guess] : guesses) {
    SCOPED_TRACE(what);
    const auto described = platform::x11::describeWindow(*session, fixture.window, guess);
    ASSERT_TRUE(described);
    EXPECT_EQ(described->topLevel, truth->topLevel);
    EXPECT_EQ(described->bounds, truth->bounds);
    EXPECT_EQ(described->ownerPid, fixture.pid());
    EXPECT_EQ(described->name, "Guessed");
    // The frame holds no application window of its own, whatever is guessed for it.
    EXPECT_FALSE(platform::x11::describeWindow(*session, truth->topLevel, guess));
  }
  EXPECT_FALSE(session->failed());
}

// The owners of the listed clients are told before the walk ends, and the walk is the same.
TEST_F(X11Backend, AWalkNamesTheOwnersItFoundAsSoonAsTheServerHas) {
  auto& first = session_.startFixture({"--title", "First"});
  auto& second = session_.startFixture({"--title", "Second"});
  const auto session = platform::x11::ServerSession::open(session_.display());
  ASSERT_TRUE(session);
  std::vector<std::int32_t> told;
  // The manager may still be settling the fresh windows (under load it lists a client well after
  // mapping it), so the walk counts once it shows both and a second walk agrees.
  decltype(platform::x11::walkWindowStack(*session, true)) walked;
  const auto shows = [&](std::int32_t pid) {
    return std::any_of(walked->begin(), walked->end(),
                       [&](const auto& window) { return window.ownerPid == pid; });
  };
  EXPECT_TRUE(eventually([&] {
    walked = platform::x11::walkWindowStack(
        *session, true, [&](const std::vector<std::int32_t>& pids) { told = pids; });
    return walked && shows(first.pid()) && shows(second.pid()) &&
           walked == platform::x11::walkWindowStack(*session, true);
  }));
  ASSERT_TRUE(walked);
  for (const auto pid : {first.pid(), second.pid()}) {
    EXPECT_NE(std::find(told.begin(), told.end(), pid), told.end()) << pid;
  }
}

// Inside a moment the active window is read once; outside it, and on another thread, afresh.
TEST_F(X11Backend, AMomentSeesOneActiveWindow) {
  auto& first = session_.startFixture({"--title", "First"});
  auto& second = session_.startFixture({"--title", "Second"});
  ASSERT_TRUE(eventually([&] { return session_.activeWindow() == second.window; }));
  auto& workspace = platform_.workspace();
  {
    const auto moment = platform_.beginObservationMoment();
    ASSERT_TRUE(moment);
    EXPECT_EQ(workspace.frontmostApplicationPid(), second.pid());
    ASSERT_TRUE(session_.run({"/usr/bin/xdotool", "windowactivate", std::to_string(first.window)}));
    ASSERT_TRUE(eventually([&] { return session_.activeWindow() == first.window; }));
    EXPECT_EQ(workspace.frontmostApplicationPid(), second.pid());
    std::optional<std::int32_t> elsewhere;
    std::thread([&] { elsewhere = workspace.frontmostApplicationPid(); }).join();
    EXPECT_EQ(elsewhere, first.pid());
  }
  EXPECT_EQ(workspace.frontmostApplicationPid(), first.pid());
}

// A moment sends ahead what the moment before it asked (the checks before each typed character
// ask the same); the answers are still of this moment, and of the window asked about.
TEST_F(X11Backend, ReadsSentAheadAnswerForTheirOwnMomentAndWindow) {
  auto& first = session_.startFixture({"--title", "First", "--geometry", "200x150+40+40"});
  auto& second = session_.startFixture({"--title", "Second", "--geometry", "120x90+500+300"});
  auto& server = platform_.windowServer();
  auto& input = platform_.eventPosting();
  const auto look = [&](std::uint32_t window) -> std::optional<WindowEntry> {
    const auto entries = server.windowIncluding(window);
    if (!entries || entries->size() != 1) return std::nullopt;
    return entries->front();
  };
  ASSERT_TRUE(eventually([&] { return session_.activeWindow() == second.window; }));
  {
    const auto moment = platform_.beginObservationMoment();
    ASSERT_TRUE(look(first.window));
    EXPECT_FALSE(input.isSecureEventInputEnabled());
    EXPECT_EQ(platform_.workspace().frontmostApplicationPid(), second.pid());
  }
  ASSERT_TRUE(
      session_.run({"/usr/bin/xdotool", "windowmove", std::to_string(first.window), "300", "200"}));
  ASSERT_TRUE(eventually([&] { return frameOf(first.window).x != 40; }));
  auto& prompter = session_.startFixture({"--title", "Passphrase", "--grab-keyboard"}, "pinentry");
  ASSERT_TRUE(prompter.awaitReport("grabbed"));
  {
    const auto moment = platform_.beginObservationMoment();
    const auto other = look(second.window);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->ownerPid, second.pid());
    EXPECT_EQ(other->bounds, frameOf(second.window));
    const auto moved = look(first.window);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->bounds, frameOf(first.window));
    EXPECT_TRUE(input.isSecureEventInputEnabled()) << "the prompter's grab, begun in between";
  }
  prompter.process.reset();
  EXPECT_TRUE(eventually([&] {
    const auto moment = platform_.beginObservationMoment();
    return !input.isSecureEventInputEnabled();
  }));
}

TEST_F(X11Backend, AccessibilityWindowsAreTheProcessClientWindows) {
  auto& first = session_.startFixture({"--title", "First"});
  auto& second = session_.startFixture({"--title", "Second"});
  auto& ax = platform_.accessibility();
  const auto listedFirst = listed(first.window);
  ASSERT_TRUE(listedFirst);
  const auto entry = *listedFirst;

  const auto app = ax.createApplication(first.pid());
  EXPECT_TRUE(ax.setMessagingTimeout(app, 0.25));
  const auto windows = ax.copyElements(app, "AXWindows");
  ASSERT_TRUE(windows && windows->size() == 1);
  const auto& window = windows->front();
  EXPECT_EQ(ax.copyString(window, "AXTitle"), "First");
  EXPECT_EQ(ax.copyPoint(window, "AXPosition"),
            (platform::Point{entry.bounds->x, entry.bounds->y}));
  EXPECT_EQ(ax.copySize(window, "AXSize"),
            (platform::Size{entry.bounds->width, entry.bounds->height}));
  EXPECT_EQ(ax.copyBool(window, "AXMinimized"), false);
  EXPECT_EQ(ax.copyBool(window, "AXEnabled"), std::nullopt);  // X11 cannot say
  EXPECT_EQ(ax.copyElements(window, "AXWindows"), std::nullopt);
  EXPECT_EQ(ax.copyString(app, "AXSubrole"), std::nullopt);

  // Only the owner of the active window has a focused window.
  ASSERT_TRUE(eventually([&] { return session_.activeWindow() == second.window; }));
  EXPECT_EQ(platform_.workspace().frontmostApplicationPid(), second.pid());
  EXPECT_EQ(ax.copyElement(app, "AXFocusedWindow"), std::nullopt);
  const auto secondApp = ax.createApplication(second.pid());
  const auto focused = ax.copyElement(secondApp, "AXFocusedWindow");
  ASSERT_TRUE(focused);
  const auto secondWindows = ax.copyElements(secondApp, "AXWindows");
  ASSERT_TRUE(secondWindows && !secondWindows->empty());
  EXPECT_EQ(*focused, secondWindows->front());
  EXPECT_FALSE(*focused == window);
}

TEST_F(X11Backend, ActivationMakesTheWindowTheActiveOne) {
  auto& first = session_.startFixture({"--title", "First"});
  auto& second = session_.startFixture({"--title", "Second"});
  ASSERT_TRUE(eventually([&] { return session_.activeWindow() == second.window; }));

  platform_.workspace().activateIgnoringOtherApps(first.pid(), first.window);
  EXPECT_TRUE(eventually([&] { return session_.activeWindow() == first.window; }));
  EXPECT_EQ(platform_.workspace().frontmostApplicationPid(), first.pid());

  auto& ax = platform_.accessibility();
  const auto window = ax.copyElements(ax.createApplication(second.pid()), "AXWindows")->front();
  ax.performAction(window, "AXRaise");
  ax.setBoolAttribute(window, "AXMain", true);
  ax.setBoolAttribute(window, "AXFocused", true);
  EXPECT_TRUE(eventually([&] { return session_.activeWindow() == second.window; }));
  EXPECT_TRUE(eventually([&] { return listedNumbers().front() == second.window; }));
  EXPECT_EQ(ax.copyBool(window, "AXFocused"), true);
}

TEST_F(X11Backend, AProtectedProgramIsClassifiedAndNeverActivated) {
  auto& agent =
      session_.startFixture({"--title", "Authenticate"}, "polkit-gnome-authentication-agent-1");
  auto& ordinary = session_.startFixture({"--title", "Ordinary"});
  ASSERT_TRUE(eventually([&] { return session_.activeWindow() == ordinary.window; }));
  EXPECT_TRUE(platform::linux_os::isProtectedProcess(agent.pid()));
  EXPECT_FALSE(platform::linux_os::isProtectedProcess(ordinary.pid()));

  platform_.workspace().activateIgnoringOtherApps(agent.pid(), agent.window);
  auto& ax = platform_.accessibility();
  const auto window = ax.copyElements(ax.createApplication(agent.pid()), "AXWindows")->front();
  ax.setBoolAttribute(window, "AXFocused", true);
  ax.performAction(window, "AXRaise");
  // Give the window manager time to act on anything we might have sent.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(session_.activeWindow(), ordinary.window);
}

TEST_F(X11Backend, ALostServerFailsCallsCleanlyAndANewOneIsUsed) {
  auto& fixture = session_.startFixture({"--title", "Before"});
  ASSERT_TRUE(listed(fixture.window));
  {
    // A moment whose reads were sent ahead (those of the moment before) on a server now gone.
    const auto primed = platform_.beginObservationMoment();
    platform_.windowServer().windowIncluding(fixture.window);
    platform_.eventPosting().isSecureEventInputEnabled();
  }
  session_.killServer();
  {
    const auto moment = platform_.beginObservationMoment();
    EXPECT_EQ(platform_.windowServer().windowIncluding(fixture.window), std::nullopt);
    EXPECT_FALSE(platform_.eventPosting().isSecureEventInputEnabled());
  }

  auto& server = platform_.windowServer();
  auto& ax = platform_.accessibility();
  EXPECT_EQ(server.onScreenWindows(), std::nullopt);
  EXPECT_EQ(server.windowIncluding(fixture.window), std::nullopt);
  EXPECT_EQ(server.activeDisplayCount(), std::nullopt);
  EXPECT_EQ(server.mainDisplayId(), 0u);
  EXPECT_FALSE(server.preflightScreenCaptureAccess());
  EXPECT_FALSE(ax.isProcessTrusted());
  EXPECT_EQ(ax.copyElements(ax.createApplication(fixture.pid()), "AXWindows"), std::nullopt);
  EXPECT_EQ(platform_.workspace().frontmostApplicationPid(), std::nullopt);
  platform_.workspace().activateIgnoringOtherApps(fixture.pid(), fixture.window);

  session_.restartServer();
  auto& after = session_.startFixture({"--title", "After"});
  EXPECT_TRUE(ax.isProcessTrusted());
  const auto entry = listed(after.window);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->ownerPid, after.pid());
  for (int i = 0; i < 2; ++i) {
    const auto moment = platform_.beginObservationMoment();
    const auto again = server.windowIncluding(after.window);
    ASSERT_TRUE(again && again->size() == 1);
    EXPECT_EQ(again->front().ownerPid, after.pid());
  }
  EXPECT_EQ(server.activeDisplayCount(), 1u);
}

// An identity's reads check the server once between them, and a server gone since the last
// identity is seen by the next one's answers.
TEST_F(X11Backend, AnIdentityLookSeesALostServerAtOnce) {
  const auto identityReads = [&] {
    const auto look = platform_.beginIdentityLook();
    platform_.windowServer().currentSessionDictionary();
    return std::pair(platform_.accessibility().isProcessTrusted(),
                     platform_.windowServer().preflightScreenCaptureAccess());
  };
  EXPECT_EQ(identityReads(), std::pair(true, true));
  session_.killServer();
  EXPECT_EQ(identityReads(), std::pair(false, false));
  session_.restartServer();
  EXPECT_EQ(identityReads(), std::pair(true, true));
}

// A bare X server, as in many sandboxes: no window manager frames or marks anything.
class X11BackendWithoutManager : public ::testing::Test {
 protected:
  std::optional<WindowEntry> listed(std::uint32_t window) {
    for (const auto& entry :
         platform_.windowServer().onScreenWindows().value_or(std::vector<WindowEntry>{})) {
      if (entry.number == window) return entry;
    }
    return std::nullopt;
  }
  std::optional<WindowEntry> lookAt(std::uint32_t window) {
    const auto entries = platform_.windowServer().windowIncluding(window);
    if (!entries || entries->size() != 1) return std::nullopt;
    return entries->front();
  }
  xcb_atom_t atom(const char* name) {
    xcb_connection_t* c = session_.connection();
    const auto reply = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t value = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return value;
  }
  // A round trip: what was sent before has been done.
  void sync() {
    xcb_connection_t* c = session_.connection();
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  }
  void setWindowProperty(xcb_window_t window, const char* name, xcb_window_t value) {
    xcb_change_property(session_.connection(), XCB_PROP_MODE_REPLACE, window, atom(name),
                        XCB_ATOM_WINDOW, 32, 1, &value);
    sync();
  }

  XSession session_{XSession::Options{"1280x800x24", false}};
  platform::x11::X11Platform platform_{session_.display()};
};

TEST_F(X11BackendWithoutManager, MappedTopLevelWindowsAreTheApplicationWindows) {
  auto& plain = session_.startFixture({"--title", "Plain", "--geometry", "300x200+50+60"});
  auto& menu = session_.startFixture(
      {"--title", "Menu", "--override-redirect", "--geometry", "100x80+400+300"});
  // Wholly outside the one display, as xfwm4 parks a window of its own.
  auto& parked = session_.startFixture({"--title", "Parked", "--geometry", "5x5+-1000+-1000"});
  struct Case {
    FixtureClient* fixture;
    Rect bounds;
    std::int64_t layer;
    bool onScreen;
  };
  const Case cases[] = {
      {&plain, Rect{50, 60, 300, 200}, 0, true},
      {&menu, Rect{400, 300, 100, 80}, platform::x11::layer::popUpMenu, true},
      {&parked, Rect{-1000, -1000, 5, 5}, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bounds.x);
    const auto look = lookAt(c.fixture->window);
    ASSERT_TRUE(look);
    EXPECT_EQ(look->bounds, c.bounds);
    EXPECT_EQ(look->layer, c.layer);
    EXPECT_EQ(look->isOnscreen, c.onScreen);
    EXPECT_EQ(look->ownerPid, c.fixture->pid());
    const auto entry = listed(c.fixture->window);
    EXPECT_EQ(entry.has_value(), c.onScreen);
    if (entry) {
      EXPECT_EQ(*entry, *look);
    }
  }
}

// A client that names a check window naming itself is the manager, as EWMH has it: its own
// windows are never application windows, whatever they look like, and a top-level window it has
// not taken on (no WM_STATE) is no application window yet. A stale check window names nobody.
TEST_F(X11BackendWithoutManager, TheManagersOwnWindowsAreNeverApplicationWindows) {
  auto& app = session_.startFixture({"--title", "App", "--geometry", "300x200+50+60"});
  xcb_connection_t* c = session_.connection();
  const xcb_window_t root = session_.root();
  const auto makeWindow = [&](std::uint32_t overrideRedirect) {
    const xcb_window_t window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, root, 10, 10, 5, 5, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT,
                      &overrideRedirect);
    return window;
  };
  // The test's own connection plays the manager: a check window, a small mapped override-redirect
  // window typed normal (xfwm4 has one) and a window it manages itself (icewm's task bar).
  const xcb_window_t check = makeWindow(1);
  const xcb_window_t own = makeWindow(1);
  const xcb_window_t managedOwn = makeWindow(0);
  const xcb_atom_t normal = atom("_NET_WM_WINDOW_TYPE_NORMAL");
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, own, atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32,
                      1, &normal);
  const std::uint32_t normalState[] = {1, 0};
  const xcb_atom_t wmState = atom("WM_STATE");
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, managedOwn, wmState, wmState, 32, 2, normalState);
  xcb_map_window(c, own);
  xcb_map_window(c, managedOwn);
  const xcb_window_t gone = makeWindow(1);
  xcb_destroy_window(c, gone);
  setWindowProperty(root, "_NET_SUPPORTING_WM_CHECK", gone);

  // Stale: still no manager, and those windows are a client's like any other.
  EXPECT_TRUE(listed(app.window));
  EXPECT_TRUE(listed(own));
  EXPECT_TRUE(lookAt(managedOwn));

  setWindowProperty(root, "_NET_SUPPORTING_WM_CHECK", check);
  setWindowProperty(check, "_NET_SUPPORTING_WM_CHECK", check);
  for (const auto window : {own, managedOwn, check, app.window}) {
    SCOPED_TRACE(window);
    EXPECT_FALSE(listed(window));
    EXPECT_FALSE(lookAt(window));
  }
  // Taken on by the manager, the client's window is listed again, as it stands (no frame).
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, app.window, wmState, wmState, 32, 2, normalState);
  sync();
  const auto entry = listed(app.window);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->bounds, (Rect{50, 60, 300, 200}));
  EXPECT_EQ(lookAt(app.window), entry);
  EXPECT_FALSE(listed(own));
}

// A manager maps a new client's frame before it lists the client (_NET_CLIENT_LIST), and under
// load the list lags: a prompter can hold its grab in that gap, and the guard must see it then.
// The gap is made to last by taking the prompter off the list. fluxbox's frames are
// override-redirect, openbox's are not.
class SecureInputBeforeTheListing : public ::testing::TestWithParam<testing::WindowManager> {
 protected:
  xcb_atom_t clientList() {
    xcb_connection_t* c = session_.connection();
    const char name[] = "_NET_CLIENT_LIST";
    auto reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
  }
  std::vector<xcb_window_t> listedByManager() {
    xcb_connection_t* c = session_.connection();
    auto list = xcb_get_property_reply(
        c, xcb_get_property(c, 0, session_.root(), clientList(), XCB_ATOM_WINDOW, 0, 1024),
        nullptr);
    std::vector<xcb_window_t> windows;
    if (list && list->format == 32) {
      const auto* first = static_cast<const xcb_window_t*>(xcb_get_property_value(list));
      windows.assign(first, first + xcb_get_property_value_length(list) / 4);
    }
    std::free(list);
    return windows;
  }
  bool listed(xcb_window_t window) { return std::ranges::count(listedByManager(), window) > 0; }
  xcb_window_t inputFocus() {
    xcb_connection_t* c = session_.connection();
    auto reply = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
    const xcb_window_t focus = reply ? reply->focus : xcb_window_t{XCB_WINDOW_NONE};
    std::free(reply);
    return focus;
  }
  void unlist(xcb_window_t window) {
    auto kept = listedByManager();
    std::erase(kept, window);
    xcb_connection_t* c = session_.connection();
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, session_.root(), clientList(), XCB_ATOM_WINDOW,
                        32, static_cast<std::uint32_t>(kept.size()), kept.data());
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  }

  XSession session_{XSession::Options{"1280x800x24", true, GetParam()}};
  platform::x11::X11Platform platform_{session_.display()};
};

TEST_P(SecureInputBeforeTheListing, AProtectedGrabRefusesInputBeforeTheManagerListsItsWindow) {
  auto& ordinary = session_.startFixture({"--title", "Ordinary", "--geometry", "300x200+40+40"});
  auto& prompter = session_.startFixture(
      {"--title", "Passphrase", "--grab-keyboard", "--geometry", "200x100+600+100"}, "pinentry");
  ASSERT_TRUE(prompter.awaitReport("grabbed"));
  // With the focus elsewhere, only the grab beside the prompter's window refuses input.
  platform_.workspace().activateIgnoringOtherApps(ordinary.pid(), ordinary.window);
  ASSERT_TRUE(eventually([&] {
    return session_.activeWindow() == ordinary.window && inputFocus() == ordinary.window;
  }));
  ASSERT_TRUE(eventually([&] { return listed(prompter.window); }));
  auto& input = platform_.eventPosting();
  // The manager may list its clients again meanwhile (a focus change): the checks count only
  // when the prompter stayed off the list, and the focus off the prompter, throughout.
  std::vector<bool> refused;
  bool unlistedThroughout = false;
  for (int attempt = 0; attempt < 20 && !unlistedThroughout; ++attempt) {
    unlist(prompter.window);
    refused = {input.isSecureEventInputEnabled()};  // outside a moment
    // The first moment probes afresh; the next one's probe is sent ahead as it begins.
    for (int moment = 0; moment < 2; ++moment) {
      const auto open = platform_.beginObservationMoment();
      platform_.workspace().frontmostApplicationPid();
      refused.push_back(input.isSecureEventInputEnabled());
    }
    unlistedThroughout = !listed(prompter.window) && inputFocus() == ordinary.window;
  }
  ASSERT_TRUE(unlistedThroughout);
  EXPECT_EQ(refused, (std::vector<bool>{true, true, true})) << "outside, first moment, sent ahead";

  prompter.process.reset();
  EXPECT_TRUE(eventually([&] { return !input.isSecureEventInputEnabled(); }));
}

INSTANTIATE_TEST_SUITE_P(Managers, SecureInputBeforeTheListing,
                         ::testing::Values(testing::WindowManager::openbox,
                                           testing::WindowManager::fluxbox),
                         [](const auto& info) { return std::string(testing::nameOf(info.param)); });

TEST(ProtectedPrograms, AreKnownByTheirExecutableName) {
  struct Case {
    const char* name;
    bool protectedName;
  };
  const Case cases[] = {
      {"polkit-gnome-authentication-agent-1", true},
      {"polkit-kde-authentication-agent-1", true},
      {"lxpolkit", true},
      {"lxqt-policykit-agent", true},
      {"gcr-prompter", true},
      {"pinentry", true},
      {"pinentry-gnome3", true},
      {"ssh-askpass", true},
      {"ksshaskpass", true},
      {"x11-ssh-askpass", true},
      {"xscreensaver", true},
      {"i3lock", true},
      {"light-locker", true},
      {"lightdm-gtk-greeter", true},
      {"LightDM", true},
      {"gdm3", true},
      {"fixture_window", false},
      {"xclock", false},
      {"xeyes", false},
      {"blocky", false},
      {"gdmap", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::linux_os::isProtectedExecutableName(c.name), c.protectedName) << c.name;
  }
  EXPECT_FALSE(platform::linux_os::isProtectedProcess(-1));
  EXPECT_FALSE(platform::linux_os::isProtectedProcess(0x7ffffff0));  // no such process
}

}  // namespace
}  // namespace velmora::x11test
