// The built helper on headless sway keeps out of a GTK 3 password entry as it does on X11: a
// Wayland client whose focused control is a password entry, as its accessibility bus tells it,
// is given neither text nor keys, a Tab into one stops the script before its next character, and
// an ordinary entry of the same toolkit takes the text exactly.
//
// Each test starts a session bus and the accessibility bus launcher as the compositor's user, who
// is the helper's too, the way a user's session has them. That user is busUser (nobody): the bus
// takes a user only when it can name it. Nothing switches the toolkit's
// accessibility on: GTK 3 finds the accessibility bus through org.a11y.Bus on the session bus
// on its own. The programs are zenity and, where the test must see what a password entry was
// given (zenity tells its entries only once OK is pressed, which the guard keeps the helper
// from doing), a small GTK form that reports its entries' texts as they change.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/accessible_desktop.h"
#include "support/sway_session.h"
#include "x11/helper_client.h"

namespace velmora::platform::wayland {
namespace {

using nlohmann::json;
using testing::ChildProcess;
using testing::eventually;
using x11test::Helper;

// The GTK 3 form the X11 tests use (tests/fixtures/login_form_gtk.py): a user-name entry, then a
// password entry, each reporting its text as it changes.
std::vector<std::string> gtkForm(bool passwordFocused) {
  std::vector<std::string> argv{"/usr/bin/python3",
                                std::string(VELMORA_FIXTURES_DIR) + "/login_form_gtk.py"};
  if (passwordFocused) argv.insert(argv.end(), {"--focus", "password"});
  return argv;
}

// The Qt 5 form the X11 tests use (tests/fixtures/login_form_qt.py), on Qt's Wayland platform,
// as a Wayland session that sets it runs Qt programs.
std::vector<std::string> qtForm(bool passwordFocused) {
  std::vector<std::string> argv{"QT_QPA_PLATFORM=wayland", "/usr/bin/python3",
                                std::string(VELMORA_FIXTURES_DIR) + "/login_form_qt.py"};
  if (passwordFocused) argv.insert(argv.end(), {"--focus", "password"});
  return argv;
}

json textEvent(const std::string& text) { return {{"kind", "text"}, {"text", text}}; }
json keyEvents(const std::string& key) {
  return {{{"kind", "key"}, {"key", key}, {"pressed", true}},
          {{"kind", "key"}, {"key", key}, {"pressed", false}}};
}
json events(std::initializer_list<json> parts) {
  json all = json::array();
  for (const auto& part : parts) {
    if (part.is_array()) {
      for (const auto& event : part) all.push_back(event);
    } else {
      all.push_back(part);
    }
  }
  return all;
}

// The form's reports until it has been quiet for a moment.
std::vector<std::string> reports(ChildProcess& form) {
  std::vector<std::string> lines;
  while (const auto line = form.readLine(std::chrono::milliseconds(500))) lines.push_back(*line);
  return lines;
}

std::string lastOf(const std::vector<std::string>& lines) {
  return lines.empty() ? "(nothing)" : lines.back();
}

bool anyStartsWith(const std::vector<std::string>& lines, const std::string& head) {
  for (const auto& line : lines) {
    if (line.rfind(head, 0) == 0) return true;
  }
  return false;
}

class GuardedSway : public ::testing::Test {
 protected:
  GuardedSway() {
    ::setenv("WAYLAND_DISPLAY", sway_.waylandDisplay().c_str(), 1);
    ::setenv("DISPLAY", sway_.display().c_str(), 1);
    ::unsetenv("SWAYSOCK");
    accessible_ =
        std::make_unique<testing::AccessibleDesktop>(testing::busUser, sway_.runtimeDirectory());
    helper_ = std::make_unique<Helper>(std::vector<std::string>{}, testing::busUser);
    if (helper_->answer().value("ready", false) != true) throw std::runtime_error("no helper");
  }

  // A GTK or Qt program started as a Wayland client of the session, with its window's row, focused
  // through the helper once the program is on the accessibility bus.
  struct Program {
    ChildProcess* process = nullptr;
    json row;
  };
  Program start(std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"/usr/bin/env", "GDK_BACKEND=wayland"});
    Program program{&accessible_->start(argv), json()};
    const int pid = program.process->pid();  // setpriv and env exec: the program's own pid
    EXPECT_TRUE(eventually([&] { return rowOf(pid, program.row); }, std::chrono::seconds(15)))
        << "no window of " << argv.back() << ": " << helper_->last;
    if (!program.row.is_object()) return program;
    // Until then the program is an application without accessibility, which input is not kept
    // from.
    EXPECT_TRUE(eventually([&] { return accessible_->onBus(pid); }, std::chrono::seconds(15)))
        << argv.back() << " is not on the accessibility bus";
    EXPECT_EQ(helper_->call("focus", {{"expected", program.row}}), true) << helper_->last;
    // As listed now: sway places a dialog once it has mapped, and a host lists again before
    // its input.
    EXPECT_TRUE(
        eventually([&] { return rowOf(pid, program.row) && program.row["focused"] == true; },
                   std::chrono::seconds(15)))
        << program.row;
    return program;
  }
  // The row of the program's window as the helper lists it now.
  bool rowOf(int pid, json& row) {
    for (const auto& listed : helper_->call("list", {{"limit", 64}})) {
      if (listed.value("processId", 0) == pid) {
        row = listed;
        return true;
      }
    }
    return false;
  }
  Helper& helper() { return *helper_; }

  testing::SwaySession sway_{testing::busUser};
  // Declared after the session: its buses go first, the helper before them.
  std::unique_ptr<testing::AccessibleDesktop> accessible_;
  std::unique_ptr<Helper> helper_;
};

TEST_F(GuardedSway, AFocusedPasswordEntryIsGivenNeitherTextNorKeys) {
  struct Case {
    const char* what;
    std::vector<std::string> argv;
    bool reports;  // the program tells its entries' texts
  };
  const std::vector<Case> cases = {
      {"zenity --password", {"/usr/bin/zenity", "--password"}, false},
      {"zenity --forms", {"/usr/bin/zenity", "--forms", "--add-password=Password"}, false},
      {"GTK form", gtkForm(true), true},
      {"Qt form", qtForm(true), true},
  };
  const std::vector<std::pair<const char*, json>> scripts = {
      {"text", events({textEvent("secret")})},
      {"keys", events({keyEvents("a"), keyEvents("enter")})},
      {"text, then enter", events({textEvent("café 中文 😀"), keyEvents("enter")})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto program = start(c.argv);
    ASSERT_TRUE(program.row.is_object());
    for (const auto& [what, script] : scripts) {
      SCOPED_TRACE(what);
      helper().call("input", {{"expected", program.row}, {"events", script}});
      EXPECT_EQ(helper().lastError(), "permission_secure_input_active") << helper().last;
    }
    if (c.reports) {
      const auto lines = reports(*program.process);
      EXPECT_FALSE(anyStartsWith(lines, "password ")) << lastOf(lines);
    } else {
      // Not a key reached it: an enter would have answered the dialog and ended it.
      EXPECT_FALSE(program.process->readLine(std::chrono::milliseconds(500)));
    }
    accessible_->stopPrograms();
  }
}

TEST_F(GuardedSway, AnOrdinaryEntryTakesTheTextExactly) {
  const std::string text = "café 中文 😀";
  {
    SCOPED_TRACE("zenity --entry");
    auto program = start({"/usr/bin/zenity", "--entry"});
    ASSERT_TRUE(program.row.is_object());
    EXPECT_EQ(helper().call("input", {{"expected", program.row},
                                      {"events", events({textEvent(text), keyEvents("enter")})}}),
              json({{"observedEventCount", 3}}))
        << helper().last;
    // The enter answers the dialog, which prints what its entry holds.
    EXPECT_EQ(program.process->readLine(std::chrono::seconds(10)).value_or("(nothing)"), text);
  }
  for (const auto& [what, form] :
       {std::pair{"GTK form", gtkForm(false)}, std::pair{"Qt form", qtForm(false)}}) {
    SCOPED_TRACE(std::string(what) + ", beside its password entry");
    auto program = start(form);
    ASSERT_TRUE(program.row.is_object());
    EXPECT_EQ(
        helper().call("input", {{"expected", program.row}, {"events", events({textEvent(text)})}}),
        json({{"observedEventCount", 1}}))
        << helper().last;
    std::vector<std::string> lines;
    EXPECT_TRUE(eventually(
        [&] {
          for (const auto& line : reports(*program.process)) lines.push_back(line);
          return !lines.empty() && lines.back() == "user " + text;
        },
        std::chrono::seconds(15)))
        << lastOf(lines);
    accessible_->stopPrograms();
  }
}

TEST_F(GuardedSway, TabIntoThePasswordEntryStopsTheScriptAfterTheUserName) {
  for (const auto& [what, form] :
       {std::pair{"GTK form", gtkForm(false)}, std::pair{"Qt form", qtForm(false)}}) {
    SCOPED_TRACE(what);
    auto program = start(form);
    ASSERT_TRUE(program.row.is_object());
    helper().call(
        "input",
        {{"expected", program.row},
         {"events", events({textEvent("alice"), keyEvents("tab"), textEvent("hunter2")})}});
    EXPECT_EQ(helper().lastError(), "permission_secure_input_active") << helper().last;
    const auto lines = reports(*program.process);
    EXPECT_EQ(lastOf(lines), "user alice");
    EXPECT_FALSE(anyStartsWith(lines, "password ")) << lastOf(lines);
    accessible_->stopPrograms();
  }
}

}  // namespace
}  // namespace velmora::platform::wayland
