#include "support/accessible_desktop.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace velmora::testing {

std::vector<std::string> asBusUser(std::vector<std::string> argv, unsigned user) {
  if (::geteuid() != 0) return argv;
  const std::string id = std::to_string(user);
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

namespace {

// The session bus of the desktop. Of the services a session bus starts on demand it knows only
// the accessibility bus and dconf's writer, which the helper may ask for; the machine's other
// session services (gvfs, an input method, portals) would otherwise be started for the programs
// here by the bus rather than by the test, and outlive it.
std::string sessionBusConfig(const std::string& socketFolder, const std::string& serviceFolder) {
  return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig><type>session</type><listen>unix:dir=" +
         socketFolder + "</listen><auth>EXTERNAL</auth><servicedir>" + serviceFolder +
         "</servicedir><policy context=\"default\">"
         "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
         "<allow own=\"*\"/></policy></busconfig>\n";
}

}  // namespace

AccessibleDesktop::AccessibleDesktop(XSession& session, bool launcher) : session_(&session) {
  begin("", launcher);
}

AccessibleDesktop::AccessibleDesktop(unsigned user, const std::string& runtimeDirectory,
                                     bool launcher)
    : user_(user) {
  begin(runtimeDirectory, launcher);
}

void AccessibleDesktop::begin(const std::string& runtimeDirectory, bool launcher) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "velmora-a11y-home-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  home_ = pattern;
  ::chmod(home_.c_str(), 0777);
  setVariable("HOME", home_);
  // Nothing that switches a toolkit's accessibility on: the desktop has it off, as most do. And
  // settings, caches and services of this home only: folders, buses and an input method named
  // from outside would be shared with the user's other processes.
  for (const char* name :
       {"QT_ACCESSIBILITY", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "GNOME_ACCESSIBILITY",
        "NO_AT_BRIDGE", "AT_SPI_BUS_ADDRESS", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME",
        "XDG_STATE_HOME", "IBUS_ADDRESS", "IBUS_ADDRESS_FILE", "SESSION_MANAGER"}) {
    setVariable(name, std::nullopt);
  }
  // A runtime folder of the desktop's own, as a login session has: without one Qt falls back to
  // /tmp/runtime-<user>, which every process of the user shares.
  std::string runtime = runtimeDirectory;
  if (runtime.empty()) {
    runtime = home_ + "/runtime";
    if (::mkdir(runtime.c_str(), 0700) != 0) throw std::runtime_error("mkdir");
    if (::geteuid() == 0 && ::chown(runtime.c_str(), user_, user_) != 0) {
      throw std::runtime_error("chown");
    }
  }
  setVariable("XDG_RUNTIME_DIR", runtime);
  const std::string services = home_ + "/session-services";
  std::filesystem::create_directory(services);
  for (const char* service : {"org.a11y.Bus.service", "ca.desrt.dconf.service"}) {
    std::error_code absent;  // a machine without it simply cannot start it
    std::filesystem::copy_file(std::string("/usr/share/dbus-1/services/") + service,
                               services + "/" + service, absent);
  }
  const std::string config = home_ + "/session-bus.conf";
  std::ofstream(config) << sessionBusConfig(home_, services);
  ::chmod(config.c_str(), 0644);
  sessionBus_ = std::make_unique<ChildProcess>(asBusUser(
      {"/usr/bin/dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=1"}, user_));
  const auto address = sessionBus_->readLine(std::chrono::seconds(10));
  if (!address || address->empty()) throw std::runtime_error("no session bus");
  setVariable("DBUS_SESSION_BUS_ADDRESS", *address);
  sessionAddress_ = *address;
  if (!launcher) return;
  launcher_ = std::make_unique<ChildProcess>(
      asBusUser({"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"}, user_));
  if (!eventually([&] { return accessibilityAddress().has_value(); })) {
    throw std::runtime_error("no accessibility bus");
  }
}

AccessibleDesktop::~AccessibleDesktop() {
  programs_.clear();
  stopRegistry();
  // The launcher takes its bus down with it on a polite stop; one the session bus started is
  // stopped by its pid, and so is dconf's writer.
  if (launcher_) {
    ::kill(launcher_->pid(), SIGTERM);
    launcher_->wait(std::chrono::seconds(5));
  } else {
    stopBusService(sessionAddress_, "org.a11y.Bus");
  }
  stopBusService(sessionAddress_, "ca.desrt.dconf");
  sessionBus_.reset();
  // As it was: what starts next in this process must not find a removed home or a stopped bus.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second) {
      ::setenv(it->first.c_str(), it->second->c_str(), 1);
    } else {
      ::unsetenv(it->first.c_str());
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(home_, ignored);
}

ChildProcess& AccessibleDesktop::start(const std::vector<std::string>& argv) {
  programs_.push_back(std::make_unique<ChildProcess>(asBusUser(argv, user_)));
  return *programs_.back();
}

void AccessibleDesktop::setVariable(const std::string& name,
                                    const std::optional<std::string>& value) {
  const char* before = std::getenv(name.c_str());
  saved_.emplace_back(name, before ? std::optional<std::string>(before) : std::nullopt);
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

namespace {

// The quoted words of a busctl answer ("a(so) 1 \":1.5\" \"/org/...\""), in order.
std::vector<std::string> quotedWords(const std::string& line) {
  std::vector<std::string> words;
  for (std::size_t open = line.find('"'); open != std::string::npos;) {
    const std::size_t close = line.find('"', open + 1);
    if (close == std::string::npos) break;
    words.push_back(line.substr(open + 1, close - open - 1));
    open = line.find('"', close + 1);
  }
  return words;
}

}  // namespace

std::optional<std::string> AccessibleDesktop::busctl(const std::string& address,
                                                     const std::vector<std::string>& call) {
  // Nothing is started by asking: a service not running yet has no answer.
  std::vector<std::string> argv{"/usr/bin/busctl", "--address=" + address, "--auto-start=no",
                                "call"};
  argv.insert(argv.end(), call.begin(), call.end());
  ChildProcess busctl(asBusUser(argv, user_));
  auto answer = busctl.readLine(std::chrono::seconds(5));
  busctl.wait(std::chrono::seconds(5));
  if (!answer || answer->empty()) return std::nullopt;
  return answer;
}

std::optional<std::string> AccessibleDesktop::accessibilityAddress() {
  if (session_) return rootText(*session_, "AT_SPI_BUS");
  const auto answer = busctl(sessionAddress_, {"org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                                               "GetAddress"});  // s "unix:path=..."
  if (!answer) return std::nullopt;
  const auto words = quotedWords(*answer);
  if (words.empty() || words.front().empty()) return std::nullopt;
  return words.front();
}

std::optional<std::string> AccessibleDesktop::ask(const std::vector<std::string>& call) {
  const auto address = accessibilityAddress();
  if (!address) return std::nullopt;
  return busctl(*address, call);
}

bool AccessibleDesktop::onBus(int pid) {
  const auto applications = ask({"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root",
                                 "org.a11y.atspi.Accessible", "GetChildren"});
  if (!applications) return false;
  const auto words = quotedWords(*applications);  // name, path, name, path ...
  for (std::size_t i = 0; i < words.size(); i += 2) {
    const auto answer = ask({"org.freedesktop.DBus", "/org/freedesktop/DBus",
                             "org.freedesktop.DBus", "GetConnectionUnixProcessID", "s", words[i]});
    if (answer && *answer == "u " + std::to_string(pid)) return true;
  }
  return false;
}

void AccessibleDesktop::stopRegistry() {
  if (const auto address = accessibilityAddress()) {
    stopBusService(*address, "org.a11y.atspi.Registry");
  }
}

void AccessibleDesktop::stopBusService(const std::string& address, const std::string& name) {
  const auto answer =
      busctl(address, {"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                       "GetConnectionUnixProcessID", "s", name});  // "u PID"
  if (!answer || answer->rfind("u ", 0) != 0) return;
  const pid_t pid = static_cast<pid_t>(std::stol(answer->substr(2)));
  if (pid > 1) ::kill(pid, SIGTERM);
}

}  // namespace velmora::testing
