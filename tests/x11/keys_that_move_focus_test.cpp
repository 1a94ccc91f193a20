// Keys whose press opens or closes a window, on a real toolkit seen through the accessibility
// bus: the built helper lets go of what the script pressed although the focus moved with the
// press, answers that such a key worked, still refuses every new press and text after the
// move, and leaves no key or button down on the server however the request or the helper ends.
//
// Each test starts a session bus and the accessibility bus launcher of its own, as the user the
// helper runs as, on a private Xvfb with openbox; the window is a small GTK 3 program of ours
// whose Ctrl+O opens a modal dialog that Escape closes, and which reports both entries' texts.
#include <gtest/gtest.h>
#include <signal.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/accessible_desktop.h"
#include "support/child_process.h"
#include "support/x_session.h"
#include "x11/helper_client.h"

namespace velmora::x11test {
namespace {

using nlohmann::json;
using testing::ChildProcess;
using testing::eventually;
using testing::XSession;

std::string fixture(const std::string& name) {
  return std::string(VELMORA_FIXTURES_DIR) + "/" + name;
}

json keyEvent(const std::string& key, bool pressed) {
  return {{"kind", "key"}, {"key", key}, {"pressed", pressed}};
}
json buttonEvent(bool pressed) {
  return {{"kind", "pointer_button"}, {"button", "primary"}, {"pressed", pressed}};
}
json moveEvent(double x, double y) { return {{"kind", "pointer_move"}, {"x", x}, {"y", y}}; }
json textEvent(const std::string& text) { return {{"kind", "text"}, {"text", text}}; }

// Each key down, then each up in reverse, as velmora-ctl sends a combination.
json chord(const std::vector<std::string>& keys) {
  json events = json::array();
  for (const auto& key : keys) events.push_back(keyEvent(key, true));
  for (auto key = keys.rbegin(); key != keys.rend(); ++key) events.push_back(keyEvent(*key, false));
  return events;
}

json joined(std::initializer_list<json> parts) {
  json events = json::array();
  for (const auto& part : parts) {
    for (const auto& event : part) events.push_back(event);
  }
  return events;
}

// What the server holds down now, as the test's own connection reads it: key codes, and the
// pointer's buttons as their state mask.
struct HeldDown {
  std::vector<int> keys;
  std::uint16_t buttons = 0;
  bool none() const { return keys.empty() && buttons == 0; }
  std::string describe() const {
    std::string text = "keys:";
    // Appended piece by piece: GCC's -O3 misreads `" " + std::to_string(...)` as an overlap.
    for (const int key : keys) {
      text += ' ';
      text += std::to_string(key);
    }
    text += " buttons: ";
    text += std::to_string(buttons);
    return text;
  }
};

HeldDown heldDown(XSession& session) {
  xcb_connection_t* c = session.connection();
  HeldDown held;
  if (auto* keymap = xcb_query_keymap_reply(c, xcb_query_keymap(c), nullptr)) {
    for (int key = 0; key < 256; ++key) {
      if ((keymap->keys[key / 8] & (1U << (key % 8))) != 0) held.keys.push_back(key);
    }
    std::free(keymap);
  }
  if (auto* pointer = xcb_query_pointer_reply(c, xcb_query_pointer(c, session.root()), nullptr)) {
    held.buttons = pointer->mask & (XCB_BUTTON_MASK_1 | XCB_BUTTON_MASK_2 | XCB_BUTTON_MASK_3 |
                                    XCB_BUTTON_MASK_4 | XCB_BUTTON_MASK_5);
    std::free(pointer);
  }
  return held;
}

// The helper on a desktop whose toolkit exposes its windows, with the dialog opener on it.
class DialogDesktop {
 public:
  DialogDesktop() : accessible_(session_) {
    opener_ = &accessible_.start({"/usr/bin/python3", fixture("dialog_opener_gtk.py")});
    const auto line = opener_->readLine(std::chrono::seconds(20));
    if (!line || line->rfind("window ", 0) != 0) throw std::runtime_error("no opener window");
    window_ = line->substr(7);
  }
  XSession& session() { return session_; }

  // A helper of its own, with the opener's window focused through it; null (and a test failure)
  // when either does not come.
  std::unique_ptr<Helper> startHelper() {
    auto helper = std::make_unique<Helper>(std::vector<std::string>{}, testing::busUser);
    if (helper->answer().value("ready", false) != true) {
      ADD_FAILURE() << "no helper";
      return nullptr;
    }
    main_ = rowOf(*helper, window_);
    if (!main_.is_object()) return nullptr;
    EXPECT_EQ(helper->call("focus", {{"expected", main_}}), true) << helper->last;
    main_["focused"] = true;
    return helper;
  }
  const json& mainRow() const { return main_; }

  // The window's row once the list has it focused; null json when it does not come.
  static json focusedRowOf(Helper& helper, const std::string& window) {
    json row;
    EXPECT_TRUE(eventually(
        [&] {
          row = json();
          for (const auto& r : helper.call("list", {{"limit", 256}})) {
            if (r.value("windowId", "") == window && r.value("focused", false)) row = r;
          }
          return row.is_object();
        },
        std::chrono::seconds(15)))
        << "window " << window << " not focused: " << helper.last;
    return row;
  }

  // The opener's reports until it has been quiet for a moment.
  std::vector<std::string> reports() {
    std::vector<std::string> lines;
    while (const auto line = opener_->readLine(std::chrono::milliseconds(500))) {
      lines.push_back(*line);
    }
    return lines;
  }
  // Reads reports until one starts with head; its remainder, or empty when none comes.
  std::optional<std::string> awaitReport(const std::string& head) {
    while (const auto line = opener_->readLine(std::chrono::seconds(10))) {
      if (line->rfind(head, 0) == 0) return line->substr(head.size());
    }
    return std::nullopt;
  }

  // Closes an open dialog through a helper of its own, so that the next case starts on the
  // main window again.
  void closeDialog(const std::string& dialog) {
    Helper helper(std::vector<std::string>{}, testing::busUser);
    ASSERT_EQ(helper.answer().value("ready", false), true);
    const json row = focusedRowOf(helper, dialog);
    ASSERT_TRUE(row.is_object());
    helper.call("input", {{"expected", row}, {"events", chord({"escape"})}});
    ASSERT_TRUE(awaitReport("closed").has_value()) << helper.last;
    focusedRowOf(helper, window_);
  }

 private:
  json rowOf(Helper& helper, const std::string& window) {
    json row;
    EXPECT_TRUE(eventually(
        [&] {
          for (const auto& r : helper.call("list", {{"limit", 256}})) {
            if (r.value("windowId", "") == window) row = r;
          }
          return row.is_object();
        },
        std::chrono::seconds(15)))
        << "no row for window " << window << ": " << helper.last;
    return row;
  }

  XSession session_;
  testing::AccessibleDesktop accessible_;
  ChildProcess* opener_ = nullptr;
  std::string window_;
  json main_;
};

TEST(KeysThatMoveTheFocus, AKeyThatOpensOrClosesADialogAnswersThatItWorked) {
  DialogDesktop desktop;
  auto helper = desktop.startHelper();
  ASSERT_TRUE(helper);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    EXPECT_EQ(helper->call("input",
                           {{"expected", desktop.mainRow()}, {"events", chord({"control", "o"})}}),
              json({{"observedEventCount", 4}}))
        << helper->last;
    const auto dialog = desktop.awaitReport("dialog ");
    ASSERT_TRUE(dialog.has_value());
    const json dialogRow = DialogDesktop::focusedRowOf(*helper, *dialog);
    ASSERT_TRUE(dialogRow.is_object());
    EXPECT_EQ(helper->call("input", {{"expected", dialogRow}, {"events", chord({"escape"})}}),
              json({{"observedEventCount", 2}}))
        << helper->last;
    const auto lines = desktop.reports();
    ASSERT_FALSE(lines.empty());
    // One dialog, closed, and no second one behind it.
    EXPECT_EQ(lines.front(), "closed");
    for (const auto& line : lines) EXPECT_NE(line.rfind("dialog ", 0), 0u) << line;
    DialogDesktop::focusedRowOf(*helper, desktop.mainRow()["windowId"].get<std::string>());
  }
}

// Aimed at the dialog, which its Escape destroys: the window the checks look for is gone before
// the toolkit reports the focus back on the main window. (Aimed at the main window, a dialog that
// took the focus is seen only once the window manager names it active, which may lag behind the
// keys the server already sends it.)
TEST(KeysThatMoveTheFocus, APressOrTextAfterTheKeyThatClosedTheDialogIsRefused) {
  DialogDesktop desktop;
  auto helper = desktop.startHelper();
  ASSERT_TRUE(helper);
  struct Case {
    const char* what;
    json events;
  };
  const std::vector<Case> cases = {
      {"a key after the key", joined({chord({"escape"}), chord({"x"})})},
      {"text after the key", joined({chord({"escape"}), {textEvent("x")}})},
      // The press of x while Escape is still held: Escape is released, x never pressed.
      {"a key while the key is held",
       {keyEvent("escape", true), keyEvent("x", true), keyEvent("x", false),
        keyEvent("escape", false)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    helper->call("input", {{"expected", desktop.mainRow()}, {"events", chord({"control", "o"})}});
    const auto dialog = desktop.awaitReport("dialog ");
    ASSERT_TRUE(dialog.has_value());
    const json row = DialogDesktop::focusedRowOf(*helper, *dialog);
    ASSERT_TRUE(row.is_object());
    helper->call("input", {{"expected", row}, {"events", c.events}});
    EXPECT_EQ(helper->lastError(), "operation_failed") << helper->last;
    const HeldDown held = heldDown(desktop.session());
    EXPECT_TRUE(held.none()) << held.describe();
    ASSERT_TRUE(desktop.awaitReport("closed").has_value());
    // Nothing reached the main window's entry, which has the focus again.
    DialogDesktop::focusedRowOf(*helper, desktop.mainRow()["windowId"].get<std::string>());
    for (const auto& line : desktop.reports()) EXPECT_NE(line.rfind("main ", 0), 0u) << line;
  }
}

TEST(KeysThatMoveTheFocus, NoKeyIsDownOnceTheAnswerIsInOrTheHelperHasGone) {
  DialogDesktop desktop;
  // Ctrl+O when the dialog is closed, Escape on it when it is open.
  std::optional<std::string> dialog;
  const auto toggleDialog = [&](Helper& helper) {
    if (!dialog) {
      helper.call("input", {{"expected", desktop.mainRow()}, {"events", chord({"control", "o"})}});
      dialog = desktop.awaitReport("dialog ");
      ASSERT_TRUE(dialog.has_value());
      return;
    }
    const json row = DialogDesktop::focusedRowOf(helper, *dialog);
    ASSERT_TRUE(row.is_object());
    helper.call("input", {{"expected", row}, {"events", chord({"escape"})}});
    ASSERT_TRUE(desktop.awaitReport("closed").has_value());
    dialog.reset();
    DialogDesktop::focusedRowOf(helper, desktop.mainRow()["windowId"].get<std::string>());
  };
  struct Case {
    const char* what;
    std::function<void(Helper&)> run;
    int times;  // in one helper
  };
  const std::vector<Case> cases = {
      {"a step refused while Control is held",
       [&](Helper& helper) {
         const auto& bounds = desktop.mainRow()["bounds"];
         const double x = bounds["left"].get<double>() + 10;
         const double y = bounds["top"].get<double>() + 10;
         helper.call("input", {{"expected", desktop.mainRow()},
                               {"events",
                                {keyEvent("control", true), moveEvent(x, y), moveEvent(x, -1000),
                                 keyEvent("control", false)}}});
         EXPECT_EQ(helper.lastError(), "invalid_request") << helper.last;
       },
       8},
      {"keys that open and close the dialog", toggleDialog, 4},
  };
  for (const auto& c : cases) {
    // The server drops what a client sent just before it left: in the second round the input is
    // closed as soon as the last answer is in.
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(std::string(c.what) + ", round " + std::to_string(round));
      auto helper = desktop.startHelper();
      ASSERT_TRUE(helper);
      for (int time = 0; time < c.times; ++time) {
        c.run(*helper);
        if (round == 1 && time == c.times - 1) break;
        const HeldDown held = heldDown(desktop.session());
        EXPECT_TRUE(held.none()) << "when answer " << time << " came: " << held.describe();
      }
      helper->process().closeInput();
      helper->process().wait();
      helper.reset();
      const HeldDown held = heldDown(desktop.session());
      EXPECT_TRUE(held.none()) << "once the helper had gone: " << held.describe();
    }
  }
}

// A server grab of the test's own connection, in force once the constructor returns: the
// server then runs the test's requests only, and the helper's wait.
class ServerGrab {
 public:
  explicit ServerGrab(xcb_connection_t* c) : c_(c) {
    xcb_grab_server(c_);
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  }
  ~ServerGrab() { release(); }
  ServerGrab(const ServerGrab&) = delete;
  ServerGrab& operator=(const ServerGrab&) = delete;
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

TEST(KeysThatMoveTheFocus, ReleasesReachTheServerBeforeTheAnswerHoweverTheRequestIsStopped) {
  DialogDesktop desktop;
  // A button and Control held over many moves: long enough for the stop to come in between.
  const auto heldOverMoves = [&] {
    const auto& bounds = desktop.mainRow()["bounds"];
    const double x = bounds["left"].get<double>() + bounds["width"].get<double>() / 2;
    const double y = bounds["top"].get<double>() + bounds["height"].get<double>() / 2;
    json events = json::array({moveEvent(x, y), buttonEvent(true), keyEvent("control", true)});
    for (int i = 0; i < 120; ++i) events.push_back(moveEvent(x + (i % 2 == 0 ? 1 : -1), y));
    events.push_back(keyEvent("control", false));
    events.push_back(buttonEvent(false));
    return events;
  };
  struct Case {
    const char* what;
    std::function<void(Helper&)> stop;
  };
  const std::vector<Case> cases = {
      {"a cancel", [](Helper& helper) { helper.cancel(helper.lastId()); }},
      {"the end of input", [](Helper& helper) { helper.process().closeInput(); }},
      {"SIGTERM", [](Helper& helper) { ::kill(helper.process().pid(), SIGTERM); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto helper = desktop.startHelper();
    ASSERT_TRUE(helper);
    helper->send("input", {{"expected", desktop.mainRow()}, {"events", heldOverMoves()}});
    ASSERT_TRUE(eventually([&] { return !heldDown(desktop.session()).keys.empty(); }))
        << "the script's Control never went down";
    {
      // Stopped while the server takes nothing from the helper: an answer that comes before
      // the server is let go must find the releases already taken.
      ServerGrab grab(desktop.session().connection());
      c.stop(*helper);
      json answer = helper->answer(std::chrono::milliseconds(300));
      if (!answer.is_null()) {
        const HeldDown held = heldDown(desktop.session());
        EXPECT_TRUE(held.none()) << "when the answer came: " << held.describe();
      }
      grab.release();
      if (answer.is_null()) {
        answer = helper->answer();
        const HeldDown held = heldDown(desktop.session());
        EXPECT_TRUE(held.none()) << "when the answer came: " << held.describe();
      }
      EXPECT_EQ(answer.value("error", ""), "canceled") << answer;
    }
    helper->process().closeInput();
    helper->process().wait();
    helper.reset();
    const HeldDown held = heldDown(desktop.session());
    EXPECT_TRUE(held.none()) << "once the helper had gone: " << held.describe();
  }
}

}  // namespace
}  // namespace velmora::x11test
