// Password entries of real toolkits, seen through the desktop's accessibility bus: the built
// helper refuses to type into them, types into the user-name entry beside them, and a Tab that
// moves the focus into one stops the script before its next character.
//
// Each test starts a session bus and the accessibility bus launcher of its own, as the user the
// helper runs as (the bus takes only that user), on a private Xvfb with openbox; the forms are
// small GTK 3 and Qt 5 programs of ours that report their entries' texts.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/x_session.h"
#include "x11/helper_client.h"

namespace velmora::x11test {
namespace {

using nlohmann::json;
using testing::ChildProcess;
using testing::eventually;
using testing::XSession;

// dbus-daemon needs a user it can name: the helper runs as nobody here.
constexpr unsigned busUser = 65534;

std::vector<std::string> asBusUser(std::vector<std::string> argv) {
  if (::geteuid() != 0) return argv;
  const std::string id = std::to_string(busUser);
  std::vector<std::string> wrapped{"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id,
                                   "--clear-groups", "--"};
  wrapped.insert(wrapped.end(), argv.begin(), argv.end());
  return wrapped;
}

std::optional<std::string> rootText(XSession& session, const std::string& name) {
  xcb_connection_t* c = session.connection();
  auto* atom = xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 1, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr);
  if (!atom) return std::nullopt;
  const xcb_atom_t id = atom->atom;
  std::free(atom);
  if (id == XCB_ATOM_NONE) return std::nullopt;
  auto* property = xcb_get_property_reply(
      c, xcb_get_property(c, 0, session.root(), id, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr);
  if (!property) return std::nullopt;
  std::optional<std::string> text;
  if (const int length = xcb_get_property_value_length(property); length > 0) {
    text.emplace(static_cast<const char*>(xcb_get_property_value(property)),
                 static_cast<std::size_t>(length));
  }
  std::free(property);
  return text;
}

// A desktop session with its accessibility bus: Xvfb and openbox, a session bus, the bus
// launcher (which publishes the accessibility bus on the root window), and the helper, all
// stopped by their pids when it ends. The registry the bus starts on demand is stopped by the
// pid the bus names for it.
class AccessibleDesktop {
 public:
  AccessibleDesktop() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "velmora-a11y-home-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    home_ = pattern;
    ::chmod(home_.c_str(), 0777);
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("QT_ACCESSIBILITY", "1", 1);
    ::unsetenv("NO_AT_BRIDGE");
    ::unsetenv("AT_SPI_BUS_ADDRESS");
    ::unsetenv("XDG_RUNTIME_DIR");
    sessionBus_ = std::make_unique<ChildProcess>(
        asBusUser({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"}));
    const auto address = sessionBus_->readLine(std::chrono::seconds(10));
    if (!address || address->empty()) throw std::runtime_error("no session bus");
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);
    launcher_ = std::make_unique<ChildProcess>(
        asBusUser({"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"}));
    if (!eventually([&] { return rootText(session_, "AT_SPI_BUS").has_value(); })) {
      throw std::runtime_error("no accessibility bus");
    }
    helper_ = std::make_unique<Helper>(std::vector<std::string>{}, busUser);
    if (helper_->answer().value("ready", false) != true) throw std::runtime_error("no helper");
  }

  ~AccessibleDesktop() {
    forms_.clear();
    helper_.reset();
    stopRegistry();
    // The launcher takes its bus down with it on a polite stop.
    if (launcher_) {
      ::kill(launcher_->pid(), SIGTERM);
      launcher_->wait(std::chrono::seconds(5));
    }
    sessionBus_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
  }

  XSession& session() { return session_; }
  Helper& helper() { return *helper_; }

  // Starts a program as the bus's user and returns it with its window's row, focused.
  struct Form {
    ChildProcess* process = nullptr;
    json row;
  };
  Form start(const std::vector<std::string>& argv) {
    forms_.push_back(std::make_unique<ChildProcess>(asBusUser(argv)));
    Form form{forms_.back().get(), json()};
    const int pid = form.process->pid();
    // The row of the program's window (setpriv execs, so the pid is the program's own).
    EXPECT_TRUE(eventually(
        [&] {
          for (const auto& row : helper_->call("list", {{"limit", 256}})) {
            if (row.value("processId", 0) == pid) form.row = row;
          }
          return form.row.is_object();
        },
        std::chrono::seconds(15)))
        << "no window of " << argv.back();
    if (!form.row.is_object()) return form;
    EXPECT_EQ(helper_->call("focus", {{"expected", form.row}}), true) << helper_->last;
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
  void stopRegistry() {
    const auto address = rootText(session_, "AT_SPI_BUS");
    if (!address) return;
    ChildProcess ask(
        asBusUser({"/usr/bin/busctl", "--address=" + *address, "call", "org.freedesktop.DBus",
                   "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                   "s", "org.a11y.atspi.Registry"}));
    const auto answer = ask.readLine(std::chrono::seconds(5));  // "u PID"
    ask.wait(std::chrono::seconds(5));
    if (!answer || answer->rfind("u ", 0) != 0) return;
    const pid_t pid = static_cast<pid_t>(std::stol(answer->substr(2)));
    if (pid > 1) ::kill(pid, SIGTERM);
  }

  XSession session_;
  std::string home_;
  std::unique_ptr<ChildProcess> sessionBus_;
  std::unique_ptr<ChildProcess> launcher_;
  std::unique_ptr<Helper> helper_;
  std::vector<std::unique_ptr<ChildProcess>> forms_;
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
  AccessibleDesktop desktop;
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
      const auto lines = AccessibleDesktop::reports(*form.process);
      EXPECT_FALSE(anyStartsWith(lines, "password ")) << lines.back();
    }
  }
}

TEST(PasswordFields, TabIntoThePasswordEntryStopsTheScriptAfterTheUserName) {
  AccessibleDesktop desktop;
  for (const char* form_name : {"login_form_gtk.py", "login_form_qt.py"}) {
    SCOPED_TRACE(form_name);
    auto form = desktop.start({"/usr/bin/python3", fixture(form_name)});
    ASSERT_TRUE(form.row.is_object());
    auto& helper = desktop.helper();
    helper.call("input", {{"expected", form.row},
                          {"events", json::array({textEvent("alice"), keyEvent("tab", true),
                                                  keyEvent("tab", false), textEvent("hunter2")})}});
    EXPECT_EQ(helper.lastError(), "permission_secure_input_active") << helper.last;
    const auto lines = AccessibleDesktop::reports(*form.process);
    ASSERT_FALSE(lines.empty());
    // The user name arrived whole, in its own entry, and nothing of the password anywhere.
    EXPECT_EQ(lines.back(), "user alice");
    EXPECT_FALSE(anyStartsWith(lines, "password ")) << lines.back();
    for (const auto& line : lines) EXPECT_EQ(line.find('h'), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace velmora::x11test
