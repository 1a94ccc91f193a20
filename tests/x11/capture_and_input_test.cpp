// Capture and input of the built helper on a private Xvfb with openbox, as an unprivileged user,
// against fixture clients that report every key, button, motion and wheel event they receive
// and paint themselves in one known colour.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "capture/decoded_png.h"
#include "core/base64_decode.h"
#include "support/fixture_reports.h"
#include "support/x_session.h"
#include "x11/helper_client.h"

namespace velmora::x11test {
namespace {

using testing::field;
using testing::starting;

using nlohmann::json;
using testing::eventually;
using testing::FixtureClient;
using testing::reportsUntil;
using testing::typedTextOf;
using testing::XSession;

struct Origin {
  int x = 0;
  int y = 0;
};

// Where the window's own (0, 0) is on the root.
Origin originOf(XSession& session, std::uint32_t window) {
  xcb_connection_t* c = session.connection();
  auto* reply = xcb_translate_coordinates_reply(
      c, xcb_translate_coordinates(c, window, session.root(), 0, 0), nullptr);
  Origin origin;
  if (reply) origin = {reply->dst_x, reply->dst_y};
  std::free(reply);
  return origin;
}

class CaptureAndInputOnX11 : public ::testing::Test {
 protected:
  CaptureAndInputOnX11() { helper_.process().readLine(); }  // the ready packet

  json focusedRow(FixtureClient& fixture) {
    return x11test::focusedRow(helper_, session_, fixture);
  }
  json input(const json& target, const json& events) {
    json args = target;
    args["events"] = events;
    return helper_.call("input", args);
  }

  XSession session_;
  Helper helper_;
};

TEST_F(CaptureAndInputOnX11, ClicksDoubleClicksKeysAndWheelArriveWhereAimed) {
  auto& fixture = session_.startFixture({"--title", "Pointer", "--geometry", "400x300+100+100"});
  const json row = focusedRow(fixture);
  const json target{{"expected", row}};
  const auto origin = originOf(session_, fixture.window);
  const int x = origin.x + 50, y = origin.y + 60;

  ASSERT_TRUE(input(target, {move(x, y), button(true), button(false)}).is_object()) << helper_.last;
  auto lines = reportsUntil(
      fixture, [](const auto& l) { return !starting(l, "button release 1 ").empty(); });
  auto presses = starting(lines, "button press 1 ");
  ASSERT_EQ(presses.size(), 1u) << ::testing::PrintToString(lines);
  EXPECT_EQ(field(presses[0], "x"), "50");
  EXPECT_EQ(field(presses[0], "y"), "60");
  EXPECT_EQ(field(presses[0], "root_x"), std::to_string(x));

  // Two clicks in one request: close enough in time and place for the client to count two.
  ASSERT_TRUE(
      input(target, {move(x + 10, y), button(true), button(false), button(true), button(false)})
          .is_object())
      << helper_.last;
  lines = reportsUntil(fixture,
                       [](const auto& l) { return starting(l, "button release 1 ").size() == 2; });
  presses = starting(lines, "button press 1 ");
  ASSERT_EQ(presses.size(), 2u) << ::testing::PrintToString(lines);
  EXPECT_EQ(field(presses[0], "x"), field(presses[1], "x"));
  EXPECT_EQ(field(presses[0], "x"), "60");
  EXPECT_LT(std::stoul(field(presses[1], "time")) - std::stoul(field(presses[0], "time")), 400u);

  ASSERT_TRUE(
      input(target, {move(x, y), {{"kind", "pointer_scroll"}, {"delta_x", 0}, {"delta_y", 120}}})
          .is_object())
      << helper_.last;
  lines = reportsUntil(fixture, [](const auto& l) { return !starting(l, "wheel ").empty(); });
  const auto wheels = starting(lines, "wheel ");
  ASSERT_EQ(wheels.size(), 1u) << ::testing::PrintToString(lines);
  EXPECT_EQ(wheels[0].substr(0, 9), "wheel up ");
  // Nothing else of the wheel follows.
  lines = reportsUntil(
      fixture, [](const auto&) { return false; }, std::chrono::milliseconds(200));
  EXPECT_TRUE(starting(lines, "wheel ").empty()) << ::testing::PrintToString(lines);

  ASSERT_TRUE(
      input(target, {key("shift", true), key("a", true), key("a", false), key("shift", false)})
          .is_object())
      << helper_.last;
  lines = reportsUntil(fixture, [](const auto& l) { return !typedTextOf(l).empty(); });
  EXPECT_EQ(typedTextOf(lines), "A") << ::testing::PrintToString(lines);
}

TEST_F(CaptureAndInputOnX11, TypedTextArrivesExactlyUnderEveryLayout) {
  auto& fixture = session_.startFixture({"--title", "Text", "--geometry", "400x300+100+100"});
  const json target{{"expected", focusedRow(fixture)}};
  // Latin letters and marks, the characters that move between layouts, a combining sequence,
  // an emoji, and characters none of the layouts has.
  const std::string text =
      "Hello, World! é ß @ / e\u0301 \U0001F600 ж Ω ☃ ñ ç ü € ~ { } | \\ ^ ` ' \" 1234567890 "
      "qwertz "
      "azerty";
  for (const char* layout : {"us", "de", "fr"}) {
    SCOPED_TRACE(layout);
    ASSERT_TRUE(
        session_.run({"/usr/bin/setxkbmap", "-display", session_.display(), "-layout", layout}));
    ASSERT_TRUE(input(target, {{{"kind", "text"}, {"text", text}}}).is_object()) << helper_.last;
    const auto lines =
        reportsUntil(fixture, [&](const auto& l) { return typedTextOf(l).size() >= text.size(); });
    EXPECT_EQ(typedTextOf(lines), text);
  }
}

TEST_F(CaptureAndInputOnX11, SecureInputFollowsProtectedGrabsAndTheHostsWindows) {
  auto& ordinary = session_.startFixture({"--title", "Ordinary", "--geometry", "400x300+100+100"});
  const auto origin = originOf(session_, ordinary.window);
  const json screen{{"bounds", {{"left", 0}, {"top", 0}, {"width", 1280}, {"height", 800}}}};
  const json intoOrdinary = json::array({move(origin.x + 20, origin.y + 20)});

  // An ordinary pop-up menu holding the keyboard: its items can still be clicked.
  {
    auto& popup = session_.startFixture({"--type", "popup", "--override-redirect",
                                         "--grab-keyboard", "--geometry", "120x80+150+150"});
    ASSERT_TRUE(popup.awaitReport("grabbed"));
    EXPECT_TRUE(input(screen, {move(200, 190), button(true), button(false)}).is_object())
        << helper_.last;
    const auto lines =
        reportsUntil(popup, [](const auto& l) { return !starting(l, "button press 1 ").empty(); });
    EXPECT_EQ(starting(lines, "button press 1 ").size(), 1u) << ::testing::PrintToString(lines);
    popup.process.reset();
  }

  // A prompter holding the keyboard: nothing is posted anywhere, until it is gone.
  {
    auto& prompter = session_.startFixture(
        {"--title", "Passphrase", "--grab-keyboard", "--geometry", "200x100+800+100"}, "pinentry");
    ASSERT_TRUE(prompter.awaitReport("grabbed"));
    // With the focus elsewhere, the grab alone (a prompter's window being mapped) refuses input.
    const auto ordinaryRow = rowFor(helper_.call("list", {{"limit", 256}}), ordinary.window);
    EXPECT_EQ(helper_.call("focus", {{"expected", ordinaryRow}}), true) << helper_.last;
    EXPECT_TRUE(eventually([&] { return session_.activeWindow() == ordinary.window; }));
    EXPECT_TRUE(input(screen, intoOrdinary).is_null());
    EXPECT_EQ(helper_.lastError(), "permission_secure_input_active") << helper_.last;
    prompter.process.reset();
  }
  EXPECT_TRUE(eventually([&] { return input(screen, intoOrdinary).is_object(); })) << helper_.last;

  // A window of the helper's parent (this test) topmost under the pointer.
  xcb_connection_t* c = session_.connection();
  const xcb_window_t host = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, host, session_.root(), 900, 500, 120, 120, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
  xcb_map_window(c, host);
  xcb_flush(c);
  ASSERT_TRUE(eventually([&] { return session_.isManaged(host); }));
  const auto hostOrigin = originOf(session_, host);
  EXPECT_TRUE(input(screen, json::array({move(hostOrigin.x + 60, hostOrigin.y + 60)})).is_null());
  EXPECT_EQ(helper_.lastError(), "permission_secure_input_active") << helper_.last;
  EXPECT_TRUE(input(screen, intoOrdinary).is_object()) << helper_.last;
  xcb_destroy_window(c, host);
  xcb_flush(c);
}

// Typing bounded by the display (no window named, as velmora-ctl types without one) checks the
// focused application before every character: when the focus moves mid-text to a prompter or to
// one of the host's windows, the text stops there. Without a manager the focus is the X input
// focus, which the test moves in one request: at most the character whose checks came before the
// move can reach the new window.
class TypingBoundedByTheDisplay : public ::testing::Test {
 protected:
  TypingBoundedByTheDisplay() { helper_.process().readLine(); }  // the ready packet
  void focus(xcb_window_t window) {
    xcb_connection_t* c = session_.connection();
    xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  }
  // The key presses the test's own window has been sent so far.
  std::size_t pressesOn(xcb_window_t window) {
    xcb_connection_t* c = session_.connection();
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
      if ((event->response_type & 0x7f) == XCB_KEY_PRESS &&
          reinterpret_cast<xcb_key_press_event_t*>(event)->event == window) {
        ++presses_;
      }
      std::free(event);
    }
    return presses_;
  }

  XSession session_{XSession::Options{"1280x800x24", false}};
  Helper helper_;
  std::size_t presses_ = 0;
};

TEST_F(TypingBoundedByTheDisplay, StopsWhenAPrompterOrAHostWindowTakesTheFocusMidText) {
  auto& ordinary = session_.startFixture({"--title", "Ordinary", "--geometry", "400x300+100+100"});
  auto& prompter =
      session_.startFixture({"--title", "Passphrase", "--geometry", "200x100+700+100"}, "pinentry");
  // A window of the helper's parent (this test), reporting its key presses to the test.
  xcb_connection_t* c = session_.connection();
  const xcb_window_t host = xcb_generate_id(c);
  const std::uint32_t keys = XCB_EVENT_MASK_KEY_PRESS;
  xcb_create_window(c, XCB_COPY_FROM_PARENT, host, session_.root(), 700, 400, 120, 120, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &keys);
  xcb_map_window(c, host);
  xcb_flush(c);

  // Unshifted keys only: one key press per character.
  std::string text;
  while (text.size() < 4000) text += "the quick brown fox jumps over the lazy dog ";
  const json screen{{"left", 0}, {"top", 0}, {"width", 1280}, {"height", 800}};
  const auto quietReports = [](FixtureClient& fixture) {
    return typedTextOf(reportsUntil(
        fixture, [](const auto&) { return false; }, std::chrono::milliseconds(300)));
  };
  struct Case {
    const char* what;
    xcb_window_t window;
    std::function<std::size_t()> typedThere;
  };
  const Case cases[] = {
      {"a prompter", prompter.window, [&] { return quietReports(prompter).size(); }},
      {"the host's window", host, [&] { return pressesOn(host); }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    focus(ordinary.window);
    quietReports(ordinary);
    const std::size_t before = k.typedThere();
    helper_.send("input", {{"bounds", screen}, {"events", {{{"kind", "text"}, {"text", text}}}}});
    const std::size_t seen = typedTextOf(reportsUntil(ordinary, [](const auto& lines) {
                               return typedTextOf(lines).size() >= 20;
                             })).size();
    focus(k.window);
    helper_.last = helper_.answer();
    EXPECT_EQ(helper_.lastError(), "permission_secure_input_active") << helper_.last;
    const std::size_t typed = seen + quietReports(ordinary).size();
    EXPECT_GE(seen, 20u);
    EXPECT_LT(typed, text.size()) << "the text went on after the focus moved";
    EXPECT_LE(k.typedThere() - before, 1u);
  }
  xcb_destroy_window(c, host);
  xcb_flush(c);
}

TEST_F(CaptureAndInputOnX11, CapturesOfTheDisplayAndOfAHalfCoveredWindowShowTheirPixels) {
  auto& red = session_.startFixture(
      {"--title", "Red", "--fill", "ff0000", "--geometry", "300x200+100+100"});
  auto& blue = session_.startFixture(
      {"--title", "Blue", "--fill", "0000ff", "--geometry", "300x300+250+50"});
  ASSERT_TRUE(eventually([&] { return session_.activeWindow() == blue.window; }));
  const auto redOrigin = originOf(session_, red.window);
  const auto blueOrigin = originOf(session_, blue.window);
  ASSERT_LT(blueOrigin.x, redOrigin.x + 300);  // the right part of the red window is covered

  const auto displays = helper_.call("displays");
  ASSERT_EQ(displays.size(), 1u) << helper_.last;
  const auto shot = helper_.call("capture", {{"displayId", displays[0]["displayId"]}});
  ASSERT_TRUE(shot.is_object()) << helper_.last;
  const auto screen = decodedOf(shot);
  EXPECT_EQ(screen.width, 1280u);
  EXPECT_EQ(screen.height, 800u);
  EXPECT_EQ(shot["pixelWidth"], 1280);
  if (screen.width == 1280 && screen.height == 800) {
    EXPECT_EQ(pixelAt(screen, redOrigin.x + 20, redOrigin.y + 20), 0xff0000u);
    EXPECT_EQ(pixelAt(screen, redOrigin.x + 280, redOrigin.y + 100), 0x0000ffu);
    EXPECT_EQ(pixelAt(screen, blueOrigin.x + 150, blueOrigin.y + 250), 0x0000ffu);
  }

  const auto row = rowFor(helper_.call("list", {{"limit", 256}}), red.window);
  ASSERT_TRUE(row.is_object()) << helper_.last;
  const auto window = helper_.call("capture", {{"expected", row}});
  ASSERT_TRUE(window.is_object()) << helper_.last;
  const auto image = decodedOf(window);
  const auto frame = session_.frameGeometry(red.window).value();
  EXPECT_EQ(image.width, static_cast<std::uint32_t>(frame[2]));
  EXPECT_EQ(image.height, static_cast<std::uint32_t>(frame[3]));
  EXPECT_EQ(window["pixelWidth"], frame[2]);
  if (image.width == static_cast<std::uint32_t>(frame[2]) &&
      image.height == static_cast<std::uint32_t>(frame[3])) {
    // The client area inside the frame, its covered half included, is the window's own red.
    const int left = redOrigin.x - frame[0], top = redOrigin.y - frame[1];
    for (const auto& [x, y] : {std::pair{20, 20}, {280, 100}, {150, 190}, {299, 0}}) {
      SCOPED_TRACE(::testing::Message() << x << "," << y);
      EXPECT_EQ(pixelAt(image, left + x, top + y), 0xff0000u);
    }
  }

  // A lost server fails the capture cleanly; the next server is captured again.
  session_.killServer();
  EXPECT_TRUE(helper_.call("capture", {{"displayId", displays[0]["displayId"]}}).is_null());
  EXPECT_EQ(helper_.last["ok"], false) << helper_.last;
  session_.restartServer();
  json again;
  EXPECT_TRUE(eventually([&] {
    const auto now = helper_.call("displays");
    if (!now.is_array() || now.empty()) return false;
    again = helper_.call("capture", {{"displayId", now[0]["displayId"]}});
    return again.is_object();
  })) << helper_.last;
  if (again.is_object()) {
    EXPECT_EQ(decodedOf(again).width, 1280u);
  }
}

// Windows that leave a client-side shadow out of their bounds: the capture is exactly the bounds,
// wherever they lie in the top-level it is read from (an unframed one: X11Backend's tests).
TEST_F(CaptureAndInputOnX11, AWindowCaptureShowsExactlyItsBoundsAsTheDisplayDoes) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    bool drawsItsShadow;  // the margin is painted in the shadow colour
  };
  const std::vector<Case> cases = {
      {"client-side decorations in an undecorated frame",
       {"--geometry", "300x200+40+60", "--gtk-extents", "10,12,14,16", "--csd", "00ff00"},
       true},
      {"a margin inside the manager's decorations",
       {"--geometry", "300x200+800+60", "--gtk-extents", "6,6,6,6"},
       false},
  };
  std::vector<std::uint32_t> windows;
  for (const auto& c : cases) {
    auto args = c.args;
    args.insert(args.end(), {"--title", c.what, "--fill", "ff0000"});
    windows.push_back(session_.startFixture(args).window);
  }
  // Decorations drawn for the focused window from here on: the manager's last window is focused.
  ASSERT_TRUE(eventually([&] { return session_.activeWindow() == windows.back(); }));
  const auto rows = helper_.call("list", {{"limit", 256}});
  const auto displays = helper_.call("displays");
  ASSERT_EQ(displays.size(), 1u) << helper_.last;
  const auto screen = decodedOf(helper_.call("capture", {{"displayId", displays[0]["displayId"]}}));
  ASSERT_EQ(screen.width, 1280u) << helper_.last;

  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    const auto row = rowFor(rows, windows[i]);
    ASSERT_TRUE(row.is_object()) << rows;
    const auto shot = helper_.call("capture", {{"expected", row}});
    ASSERT_TRUE(shot.is_object()) << helper_.last;
    const auto image = decodedOf(shot);
    const int left = row["bounds"]["left"], top = row["bounds"]["top"];
    const int width = row["bounds"]["width"], height = row["bounds"]["height"];
    ASSERT_EQ(image.width, static_cast<std::uint32_t>(width));
    ASSERT_EQ(image.height, static_cast<std::uint32_t>(height));
    if (cases[i].drawsItsShadow) {
      for (const auto& [x, y] :
           {std::pair{0, 0}, {width - 1, 0}, {0, height - 1}, {width - 1, height - 1}}) {
        EXPECT_EQ(pixelAt(image, x, y), 0xff0000u) << x << "," << y;
      }
    }
    // Nothing covers these windows: the display shows the same pixels.
    int differing = 0;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        differing += pixelAt(image, x, y) != pixelAt(screen, left + x, top + y);
      }
    }
    EXPECT_EQ(differing, 0);
  }
}

}  // namespace
}  // namespace velmora::x11test
