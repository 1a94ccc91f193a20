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
  FormDesktop() : accessible_(session_), helper_(std::vector<std::string>{}, testing::busUser) {
    if (helper_.answer().value("ready", false) != true) throw std::runtime_error("no helper");
  }
  Helper& helper() { return helper_; }

  // A program started on the desktop, with its window's row, focused through the helper.
  struct Form {
    ChildProcess* process = nullptr;
    json row;
  };
  Form start(const std::vector<std::string>& argv) {
    Form form{&accessible_.start(argv), json()};
    const int pid = form.process->pid();  // setpriv execs: the program's own pid
    EXPECT_TRUE(eventually(
        [&] {
          for (const auto& row : helper_.call("list", {{"limit", 256}})) {
            if (row.value("processId", 0) == pid) form.row = row;
          }
          return form.row.is_object();
        },
        std::chrono::seconds(15)))
        << "no window of " << argv.back();
    if (!form.row.is_object()) return form;
    // Until then the form is an application without accessibility, which input is not kept from.
    EXPECT_TRUE(eventually([&] { return accessible_.onBus(pid); }, std::chrono::seconds(15)))
        << argv.back() << " is not on the accessibility bus";
    EXPECT_EQ(helper_.call("focus", {{"expected", form.row}}), true) << helper_.last;
    form.row["focused"] = true;
    return form;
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
  Helper helper_;
};

std::string fixture(const std::string& name) {
  return std::string(VELMORA_FIXTURES_DIR) + "/" + name;
}

json textEvent(const std::string& text) { return {{"kind", "text"}, {"text", text}}; }
json keyEvent(const std::string& key, bool pressed) {
  return {{"kind", "key"}, {"key", key}, {"pressed", pressed}};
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
  EXPECT_EQ(FormDesktop::reports(*form.process).back(), "user abc");
}

TEST(PasswordFields, TabIntoThePasswordEntryStopsTheScriptAfterTheUserName) {
  FormDesktop desktop;
  for (const char* form_name : {"login_form_gtk.py", "login_form_qt.py"}) {
    SCOPED_TRACE(form_name);
    auto form = desktop.start({"/usr/bin/python3", fixture(form_name)});
    ASSERT_TRUE(form.row.is_object());
    auto& helper = desktop.helper();
    helper.call("input", {{"expected", form.row},
                          {"events", json::array({textEvent("alice"), keyEvent("tab", true),
                                                  keyEvent("tab", false), textEvent("hunter2")})}});
    EXPECT_EQ(helper.lastError(), "permission_secure_input_active") << helper.last;
    const auto lines = FormDesktop::reports(*form.process);
    ASSERT_FALSE(lines.empty());
    // The user name arrived whole, in its own entry, and nothing of the password anywhere.
    EXPECT_EQ(lines.back(), "user alice");
    EXPECT_FALSE(anyStartsWith(lines, "password ")) << lines.back();
    for (const auto& line : lines) EXPECT_EQ(line.find('h'), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace velmora::x11test
