#include "support/accessible_desktop.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace velmora::testing {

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

AccessibleDesktop::AccessibleDesktop(XSession& session, bool launcher) : session_(session) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "velmora-a11y-home-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  home_ = pattern;
  ::chmod(home_.c_str(), 0777);
  ::setenv("HOME", home_.c_str(), 1);
  // Nothing that switches a toolkit's accessibility on: the desktop has it off, as most do.
  ::unsetenv("QT_ACCESSIBILITY");
  ::unsetenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON");
  ::unsetenv("GNOME_ACCESSIBILITY");
  ::unsetenv("NO_AT_BRIDGE");
  ::unsetenv("AT_SPI_BUS_ADDRESS");
  ::unsetenv("XDG_RUNTIME_DIR");
  sessionBus_ = std::make_unique<ChildProcess>(
      asBusUser({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"}));
  const auto address = sessionBus_->readLine(std::chrono::seconds(10));
  if (!address || address->empty()) throw std::runtime_error("no session bus");
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);
  sessionAddress_ = *address;
  if (!launcher) return;
  launcher_ = std::make_unique<ChildProcess>(
      asBusUser({"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"}));
  if (!eventually([&] { return rootText(session_, "AT_SPI_BUS").has_value(); })) {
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
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  std::error_code ignored;
  std::filesystem::remove_all(home_, ignored);
}

ChildProcess& AccessibleDesktop::start(const std::vector<std::string>& argv) {
  programs_.push_back(std::make_unique<ChildProcess>(asBusUser(argv)));
  return *programs_.back();
}

void AccessibleDesktop::stopRegistry() {
  if (const auto address = rootText(session_, "AT_SPI_BUS")) {
    stopBusService(*address, "org.a11y.atspi.Registry");
  }
}

void AccessibleDesktop::stopBusService(const std::string& address, const std::string& name) {
  ChildProcess ask(asBusUser({"/usr/bin/busctl", "--address=" + address, "call",
                              "org.freedesktop.DBus", "/org/freedesktop/DBus",
                              "org.freedesktop.DBus", "GetConnectionUnixProcessID", "s", name}));
  const auto answer = ask.readLine(std::chrono::seconds(5));  // "u PID"
  ask.wait(std::chrono::seconds(5));
  if (!answer || answer->rfind("u ", 0) != 0) return;
  const pid_t pid = static_cast<pid_t>(std::stol(answer->substr(2)));
  if (pid > 1) ::kill(pid, SIGTERM);
}

}  // namespace velmora::testing
