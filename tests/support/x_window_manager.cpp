#include "support/x_window_manager.h"

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "support/x_session.h"
#include "support/x_window_reads.h"

namespace velmora::testing {

namespace {

// What a manager does to the windows it takes on, as far as the sessions wait for it.
struct Traits {
  const char* name;
  bool reparents;     // frames each client in a window of its own
  bool frameExtents;  // announces the frame as _NET_FRAME_EXTENTS
};

Traits traitsOf(WindowManager manager) {
  switch (manager) {
    case WindowManager::openbox:
      return {"openbox", true, true};
    case WindowManager::fluxbox:
      return {"fluxbox", true, true};
    case WindowManager::icewm:
      return {"icewm", true, true};
    case WindowManager::i3:
      return {"i3", true, false};
    case WindowManager::xfwm4:
      return {"xfwm4", true, true};
    case WindowManager::twm:
      return {"twm", true, false};
    case WindowManager::dwm:
      return {"dwm", false, false};
    case WindowManager::none:
      break;
  }
  return {"none", false, false};
}

void writeFile(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

}  // namespace

const char* nameOf(WindowManager manager) { return traitsOf(manager).name; }

XWindowManager::Folder::Folder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "velmora-wm-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path = pattern;
}

XWindowManager::Folder::~Folder() {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

XWindowManager::XWindowManager(WindowManager kind, xcb_connection_t* connection) : kind_(kind) {
  if (kind == WindowManager::none) throw std::logic_error("no window manager to start");
  const std::filesystem::path home(folder_.path);
  // A HOME of its own: nothing of the user's configuration is read, whatever it writes is
  // removed with the folder.
  std::vector<std::string> argv{"/usr/bin/env", "HOME=" + folder_.path};
  switch (kind) {
    case WindowManager::openbox:
      argv.insert(argv.end(), {"/usr/bin/openbox", "--sm-disable"});
      break;
    case WindowManager::fluxbox:
      // Without a background the style would set one through fbsetbg, which, finding no image
      // viewer, puts up an xmessage of its own that outlives fluxbox.
      writeFile(home / ".fluxbox/overlay", "background: none\n");
      writeFile(home / ".fluxbox/init",
                "session.styleOverlay: " + folder_.path + "/.fluxbox/overlay\n");
      argv.push_back("/usr/bin/fluxbox");
      break;
    case WindowManager::icewm:
      argv.push_back("/usr/bin/icewm");
      break;
    case WindowManager::i3:
      // No bar block (so no i3bar) and nothing to complain about (so no i3-nagbar); the IPC
      // socket inside the folder rather than in a runtime folder that may not exist.
      writeFile(home / "i3/config", "# i3 config file (v4)\nfont pango:monospace 8\nipc-socket " +
                                        folder_.path + "/i3/ipc\n");
      argv.insert(argv.end(), {"/usr/bin/i3", "-c", folder_.path + "/i3/config"});
      break;
    case WindowManager::xfwm4:
      // xfwm4 exits when it finds no session bus (Xfconf cannot start); a private bus with no
      // services to activate is enough, its settings then stay at their defaults. The
      // compositor stays off: capture reads the windows through Composite itself.
      startBus();
      argv.insert(argv.end(),
                  {"DBUS_SESSION_BUS_ADDRESS=unix:path=" + folder_.path + "/bus", "NO_AT_BRIDGE=1",
                   "/usr/bin/xfwm4", "--compositor=off", "--sm-client-disable"});
      break;
    case WindowManager::twm:
      argv.push_back("/usr/bin/twm");
      break;
    case WindowManager::dwm:
      argv.push_back("/usr/bin/dwm");
      break;
    case WindowManager::none:
      break;
  }
  process_ = std::make_unique<ChildProcess>(argv);
  awaitManaging(connection);
}

void XWindowManager::startBus() {
  const auto socket = folder_.path + "/bus";
  writeFile(folder_.path + "/bus.conf",
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig><type>session</type><listen>unix:path=" +
                socket +
                "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                "<allow own=\"*\"/></policy></busconfig>\n");
  bus_ = std::make_unique<ChildProcess>(std::vector<std::string>{
      "/usr/bin/dbus-daemon", "--config-file=" + folder_.path + "/bus.conf", "--nofork",
      "--print-address=1"});
  // The address comes once the bus listens.
  if (!bus_->readLine(std::chrono::seconds(10))) {
    throw std::runtime_error("the private D-Bus did not start");
  }
}

void XWindowManager::awaitManaging(xcb_connection_t* c) {
  // A manager announces itself (if at all) before it takes windows on, and one of them
  // (openbox) leaves alone a window mapped before it does: it is ready once it takes on a
  // fresh probe window. The probe asks for its place, so twm does not wait for a click.
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  const bool managing = eventually(
      [&] {
        const xcb_window_t probe = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, root, 0, 0, 10, 10, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        const std::uint32_t sizeHints[18] = {1 | 2, 0, 0, 10, 10};
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, probe, XCB_ATOM_WM_NORMAL_HINTS,
                            XCB_ATOM_WM_SIZE_HINTS, 32, 18, sizeHints);
        xcb_map_window(c, probe);
        xcb_flush(c);
        const bool managed =
            eventually([&] { return manages(c, probe); }, std::chrono::milliseconds(300));
        xcb_destroy_window(c, probe);
        xcb_flush(c);
        return managed;
      },
      std::chrono::seconds(15));
  if (!managing) {
    process_->wait(std::chrono::milliseconds(0));
    throw std::runtime_error(std::string(nameOf(kind_)) +
                             " does not manage windows: " + process_->errorOutput());
  }
}

bool XWindowManager::manages(xcb_connection_t* c, xcb_window_t window, bool iconic) const {
  const Traits traits = traitsOf(kind_);
  if (!hasProperty(c, window, "WM_STATE")) return false;
  if (iconic) return true;
  if (traits.reparents && !isReparented(c, window)) return false;
  return !traits.frameExtents || hasProperty(c, window, "_NET_FRAME_EXTENTS");
}

}  // namespace velmora::testing
