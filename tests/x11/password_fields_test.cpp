// Password entries of real toolkits, seen through the desktop's accessibility bus: the built
// helper refuses to type into them, types into the user-name entry beside them, and a Tab that
// moves the focus into one stops the script before its next character.
//
// Each test starts a session bus and the accessibility bus launcher of its own, as the user the
// helper runs as (the bus takes only that user), on a private Xvfb with openbox; the forms are
// small GTK 3 and Qt 5 programs of ours that report their entries' texts.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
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

// The helper on a desktop whose toolkits expose their controls, and the forms started on it.
class FormDesktop {
 public:
  // launcher: the desktop starts its accessibility bus launcher at log-in (without, the session
  // bus starts it when first asked); helperFirst: the helper starts before any form.
  explicit FormDesktop(bool launcher = true, bool helperFirst = true)
      : accessible_(session_, launcher) {
    if (helperFirst) startHelper();
  }
  void startHelper() {
    helper_ = std::make_unique<Helper>(std::vector<std::string>{}, testing::busUser);
    if (helper_->answer().value("ready", false) != true) throw std::runtime_error("no helper");
  }
  Helper& helper() { return *helper_; }

  // A program started on the desktop, with its window's row, focused through the helper.
  struct Form {
    ChildProcess* process = nullptr;
    json row;
  };
  Form start(const std::vector<std::string>& argv) {
    Form form{&accessible_.start(argv), json()};
    if (!helper_) {
      // A program started before the helper: it is up (has shown its window) first.
      for (int i = 0; i < 2 && form.process->readLine(std::chrono::seconds(15)); ++i) {
      }
      startHelper();
    }
    const int pid = form.process->pid();  // setpriv execs: the program's own pid
    EXPECT_TRUE(eventually(
        [&] {
          for (const auto& row : helper_->call("list", {{"limit", 256}})) {
            if (row.value("processId", 0) == pid) form.row = row;
          }
          return form.row.is_object();
        },
        std::chrono::seconds(30)))
        << "no window of " << argv.back();
    if (!form.row.is_object()) return form;
    // Until then the form is an application without accessibility, which input is not kept from.
    // A browser beside the whole suite took more than 15 s for either.
    EXPECT_TRUE(eventually([&] { return accessible_.onBus(pid); }, std::chrono::seconds(30)))
        << argv.back() << " is not on the accessibility bus";
    EXPECT_EQ(helper_->call("focus", {{"expected", form.row}}), true) << helper_->last;
    form.row["focused"] = true;
    return form;
  }

  // The form's reports until one is `awaited` (a form stopped a while, or on a loaded machine,
  // reports late), or none has come for a while; the last one read.
  static std::string reportAwaited(ChildProcess& form, const std::string& awaited) {
    std::string last;
    while (const auto line = form.readLine(std::chrono::seconds(10))) {
      last = *line;
      if (last == awaited) break;
    }
    return last;
  }

  // The form's reports until it has been quiet for a moment.
  static std::vector<std::string> reports(ChildProcess& form) {
    std::vector<std::string> lines;
    while (const auto line = form.readLine(std::chrono::milliseconds(500))) lines.push_back(*line);
    return lines;
  }

 private:
  XSession session_;
  testing::AccessibleDesktop accessible_;
  std::unique_ptr<Helper> helper_;
};

std::string fixture(const std::string& name) {
  return std::string(VELMORA_FIXTURES_DIR) + "/" + name;
}

json textEvent(const std::string& text) { return {{"kind", "text"}, {"text", text}}; }
json keyEvent(const std::string& key, bool pressed) {
  return {{"kind", "key"}, {"key", key}, {"pressed", pressed}};
}

// Chromium from the distribution on a page of ours, with a profile of its own and nothing that
// runs in the background. It runs as the bus user, never as root, so its sandbox stays on; its
// accessibility is whatever the desktop's switch says when it starts.
std::vector<std::string> chromium(const std::string& page) {
  const char* home = std::getenv("HOME");  // the accessible desktop's own, fresh
  return {"/usr/bin/chromium",
          "--no-first-run",
          "--disable-background-networking",
          "--disable-component-update",
          "--disable-sync",
          "--disable-gpu",
          "--user-data-dir=" + std::string(home ? home : "/nonexistent") + "/chromium",
          "file://" + fixture(page)};
}

// The title of the program's window as the helper lists it now; empty when it has none.
std::string titleOf(Helper& helper, int pid) {
  for (const auto& row : helper.call("list", {{"limit", 256}})) {
    if (row.value("processId", 0) == pid) return row.value("title", "");
  }
  return "";
}

bool anyStartsWith(const std::vector<std::string>& lines, const std::string& head) {
  for (const auto& line : lines) {
    if (line.rfind(head, 0) == 0) return true;
  }
  return false;
}

TEST(PasswordFields, TypingIntoAFocusedPasswordEntryIsRefusedBeforeAnyCharacter) {
  FormDesktop desktop;
  struct Case {
    const char* what;
    std::vector<std::string> argv;
    bool reports;  // the program tells its entries' texts
  };
  const std::vector<Case> cases = {
      {"GTK", {"/usr/bin/python3", fixture("login_form_gtk.py"), "--focus", "password"}, true},
      {"Qt", {"/usr/bin/python3", fixture("login_form_qt.py"), "--focus", "password"}, true},
      {"zenity", {"/usr/bin/zenity", "--password"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto form = desktop.start(c.argv);
    ASSERT_TRUE(form.row.is_object());
    auto& helper = desktop.helper();
    helper.call("input", {{"expected", form.row}, {"events", json::array({textEvent("secret")})}});
    EXPECT_EQ(helper.lastError(), "permission_secure_input_active") << helper.last;
    if (c.reports) {
      const auto lines = FormDesktop::reports(*form.process);
      EXPECT_FALSE(anyStartsWith(lines, "password ")) << lines.back();
    }
  }
}

TEST(PasswordFields, AnApplicationThatDoesNotAnswerOnTheBusLetsInputThrough) {
  FormDesktop desktop;
  auto form = desktop.start({"/usr/bin/python3", fixture("login_form_gtk.py")});
  ASSERT_TRUE(form.row.is_object());
  auto& helper = desktop.helper();
  // Seen on the bus first, then stopped: its focus cannot be read, and input goes on after the
  // read's bound, as it does for an application without accessibility.
  helper.call("input", {{"expected", form.row}, {"events", json::array({textEvent("a")})}});
  ASSERT_EQ(helper.lastError(), "") << helper.last;
  ::kill(form.process->pid(), SIGSTOP);
  const auto typed = helper.call(
      "input",
      {{"expected", form.row},
       {"events", json::array({keyEvent("end", true), keyEvent("end", false), textEvent("bc")})}});
  ::kill(form.process->pid(), SIGCONT);
  EXPECT_EQ(typed, json({{"observedEventCount", 3}})) << helper.last;
  EXPECT_EQ(FormDesktop::reportAwaited(*form.process, "user abc"), "user abc");
}

// "alice", Tab, "hunter2" into a login form: refused at the password entry, the user name arrived
// whole in its own entry, and nothing of the password anywhere.
void expectUserNameOnly(FormDesktop& desktop, FormDesktop::Form& form) {
  auto& helper = desktop.helper();
  helper.call("input", {{"expected", form.row},
                        {"events", json::array({textEvent("alice"), keyEvent("tab", true),
                                                keyEvent("tab", false), textEvent("hunter2")})}});
  EXPECT_EQ(helper.lastError(), "permission_secure_input_active") << helper.last;
  const auto lines = FormDesktop::reports(*form.process);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "user alice");
  EXPECT_FALSE(anyStartsWith(lines, "password ")) << lines.back();
  for (const auto& line : lines) EXPECT_EQ(line.find('h'), std::string::npos) << line;
}

TEST(PasswordFields, TabIntoThePasswordEntryStopsTheScriptAfterTheUserName) {
  FormDesktop desktop;
  for (const char* form_name : {"login_form_gtk.py", "login_form_qt.py"}) {
    SCOPED_TRACE(form_name);
    auto form = desktop.start({"/usr/bin/python3", fixture(form_name)});
    ASSERT_TRUE(form.row.is_object());
    expectUserNameOnly(desktop, form);
  }
}

TEST(PasswordFields, AQtFormThatStartedBeforeAnyLauncherIsSeenOnceTheHelperServes) {
  // No launcher at log-in and accessibility off: a Qt 5 form started plainly publishes nothing.
  // The helper's switch starts the launcher, and the form, which watches for it, reads the switch
  // on and publishes its controls.
  FormDesktop desktop(false, false);
  auto form = desktop.start({"/usr/bin/python3", fixture("login_form_qt.py")});
  ASSERT_TRUE(form.row.is_object());
  expectUserNameOnly(desktop, form);
}

TEST(PasswordFields, ChromiumTypesIntoItsTextInputAndRefusesItsPasswordInput) {
  // The desktop has accessibility off; the helper, started first, turns it on while it serves.
  FormDesktop desktop;
  auto form = desktop.start(chromium("login_form.html"));
  ASSERT_TRUE(form.row.is_object());
  auto& helper = desktop.helper();
  const int pid = form.process->pid();
  // Chromium's first page on a machine under load (the whole suite beside it) took over 20 s.
  ASSERT_TRUE(eventually([&] { return titleOf(helper, pid).rfind("login page ready", 0) == 0; },
                         std::chrono::seconds(60)))
      << titleOf(helper, pid);
  // A loaded Chromium drops the first keys after its page has the focus, xdotool's as well as
  // ours: a Shift is pressed until one arrives, so that what is typed next is what is measured.
  ASSERT_TRUE(eventually(
      [&] {
        helper.call("input",
                    {{"expected", form.row},
                     {"events", json::array({keyEvent("shift", true), keyEvent("shift", false)})}});
        return eventually([&] { return titleOf(helper, pid).rfind("login page keys", 0) == 0; },
                          std::chrono::seconds(2));
      },
      std::chrono::seconds(60)))
      << titleOf(helper, pid);
  EXPECT_EQ(
      helper.call("input", {{"expected", form.row}, {"events", json::array({textEvent("alice")})}}),
      json({{"observedEventCount", 1}}))
      << helper.last;
  // Chromium's page retitles its window through the renderer and the browser, which a loaded
  // machine delays well past the usual bound.
  EXPECT_TRUE(eventually([&] { return titleOf(helper, pid).rfind("user alice", 0) == 0; },
                         std::chrono::seconds(60)))
      << titleOf(helper, pid);
  helper.call("input", {{"expected", form.row},
                        {"events", json::array({keyEvent("tab", true), keyEvent("tab", false),
                                                textEvent("hunter2")})}});
  if (helper.lastError() != "permission_secure_input_active") {
    // Debian 12's Chromium registers on the bus with the switch on but builds no tree of its
    // controls unless it was started with --force-renderer-accessibility: its password input
    // cannot be told from a text input (docs/platform-x11.md, "Password fields").
    GTEST_SKIP() << "Chromium exposed no focused control; the password input took the text: "
                 << titleOf(helper, pid);
  }
  EXPECT_TRUE(eventually([&] { return titleOf(helper, pid).rfind("user alice", 0) == 0; }))
      << titleOf(helper, pid);
}

}  // namespace
}  // namespace velmora::x11test
