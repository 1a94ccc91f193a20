#include "support/sway_session.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/read_file.h"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;

void writeFile(const fs::path& path, const std::string& text, fs::perms mode) {
  std::ofstream(path) << text;
  fs::permissions(path, mode);
}

void giveTo(const fs::path& path, unsigned uid) {
  if (::geteuid() == 0 && ::chown(path.c_str(), uid, uid) != 0) {
    throw std::runtime_error("chown " + path.string());
  }
}

// The Xwayland of the session whose runtime folder is runtime (wlroots starts it through a double
// fork, so it is no child of the compositor, and runs it with the compositor's environment): the
// process whose command line is Xwayland with that display, its XDG_RUNTIME_DIR runtime. Once a
// compositor has ended, another session may take its display number; its Xwayland is not ours.
std::vector<int> xwaylandOf(const std::string& display, const std::string& runtime) {
  std::vector<int> pids;
  const std::string ours = "XDG_RUNTIME_DIR=" + runtime;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator("/proc", ignored)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string cmdline = readFile(entry.path() / "cmdline");
    const auto first = cmdline.find('\0');
    if (first == std::string::npos) continue;
    const std::string program = cmdline.substr(0, first);
    const auto second = cmdline.find('\0', first + 1);
    const std::string argument = cmdline.substr(first + 1, second - first - 1);
    if (fs::path(program).filename() != "Xwayland" || argument != display) continue;
    std::istringstream environment(readFile(entry.path() / "environ"));
    for (std::string variable; std::getline(environment, variable, '\0');) {
      if (variable == ours) {
        pids.push_back(std::stoi(name));
        break;
      }
    }
  }
  return pids;
}

}  // namespace

SwaySession::SwaySession(unsigned uid) {
  if (::geteuid() != 0) uid = ::geteuid();
  uid_ = uid;
  std::string pattern = (fs::temp_directory_path() / "velmora-sway-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  folder_ = pattern;
  fs::permissions(folder_, fs::perms(0755));
  giveTo(folder_, uid);
  // The compositor's runtime folder is its user's alone, as a login's is.
  runtime_ = (folder_ / "runtime").string();
  fs::create_directory(runtime_);
  fs::permissions(runtime_, fs::perms(0700));
  giveTo(runtime_, uid);

  // Xwayland as sway starts it is given no authorization file, and here admitted no client at
  // all ("Authorization required", sway's own window manager included); -ac admits the local
  // clients, as the Xvfb sessions' -ac does.
  const fs::path xwayland = folder_ / "xwayland";
  writeFile(xwayland, "#!/bin/sh\nexec /usr/bin/Xwayland \"$@\" -ac\n", fs::perms(0755));
  // "xwayland enable" starts Xwayland lazily, at the first X client's connection (its sockets
  // are there from the start); exec runs once the configuration is read, with DISPLAY and
  // WAYLAND_DISPLAY set to what the compositor's clients get.
  const fs::path names = folder_ / "names";
  const fs::path config = folder_ / "config";
  writeFile(config,
            "xwayland enable\n"
            "exec sh -c 'printf \"%s %s\\n\" \"$DISPLAY\" \"$WAYLAND_DISPLAY\" > " +
                names.string() + ".new && mv " + names.string() + ".new " + names.string() + "'\n",
            fs::perms(0644));

  std::vector<std::string> argv;
  if (::geteuid() == 0) {
    const std::string id = std::to_string(uid);
    argv = {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"};
  }
  const std::vector<std::string> environment{"/usr/bin/env",
                                             "-i",
                                             "PATH=/usr/bin:/bin",
                                             "HOME=" + folder_.string(),
                                             "XDG_RUNTIME_DIR=" + runtime_,
                                             "WLR_BACKENDS=headless",
                                             "WLR_LIBINPUT_NO_DEVICES=1",
                                             "WLR_RENDERER=pixman",
                                             "WLR_XWAYLAND=" + xwayland.string(),
                                             "/bin/sh",
                                             "-c",
                                             "exec /usr/bin/sway -c \"$0\" 2>\"$1\"",
                                             config.string(),
                                             (folder_ / "log").string()};
  argv.insert(argv.end(), environment.begin(), environment.end());
  argv_ = std::move(argv);
  start();
}

void SwaySession::start() {
  sway_ = std::make_unique<ChildProcess>(argv_);
  try {
    waitForXwayland();
  } catch (...) {
    stop();
    throw;
  }
}

int SwaySession::compositorPid() const { return sway_ ? sway_->pid() : -1; }

void SwaySession::startAgain() {
  if (sway_) {
    sway_->wait(std::chrono::seconds(10));
    sway_.reset();
  }
  // The dead compositor's Xwayland, should it outlive it.
  if (!display_.empty()) {
    for (const int pid : xwaylandOf(display_, runtime_)) ::kill(pid, SIGKILL);
  }
  const std::string before = waylandDisplay_;
  std::error_code ignored;
  fs::remove(folder_ / "names", ignored);
  display_.clear();
  start();
  if (waylandDisplay_ != before) {
    throw std::runtime_error("sway came back at " + waylandDisplay_ + ", not " + before);
  }
}

void SwaySession::waitForXwayland() {
  using namespace std::chrono_literals;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  const fs::path names = folder_ / "names";
  while (!fs::exists(names)) {
    if (std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("sway did not start: " + log());
    }
    std::this_thread::sleep_for(20ms);
  }
  std::istringstream(readFile(names)) >> display_ >> waylandDisplay_;
  if (display_.empty()) throw std::runtime_error("sway gave no DISPLAY: " + log());
  // The first connection starts Xwayland; its setup answer comes once Xwayland runs.
  while (true) {
    xcb_connection_t* connection = xcb_connect(display_.c_str(), nullptr);
    const bool up = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    if (up) return;
    if (std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("Xwayland did not answer at " + display_ + ": " + log());
    }
    std::this_thread::sleep_for(50ms);
  }
}

std::vector<std::string> SwaySession::clientCommand(const std::string& program,
                                                    const std::vector<std::string>& args) const {
  std::vector<std::string> argv;
  if (::geteuid() == 0) {
    const std::string id = std::to_string(uid_);
    argv = {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"};
  }
  argv.insert(argv.end(),
              {"/usr/bin/env", "XDG_RUNTIME_DIR=" + runtime_, "WAYLAND_DISPLAY=" + waylandDisplay_,
               "HOME=" + folder_.string(), program});
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

void SwaySession::exportEnvironment() const {
  ::setenv("WAYLAND_DISPLAY", waylandDisplay_.c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
  ::setenv("DISPLAY", display_.c_str(), 1);
  ::unsetenv("SWAYSOCK");
}

std::string SwaySession::log() const { return readFile(folder_ / "log"); }

SwaySession::~SwaySession() { stop(); }

void SwaySession::stop() {
  if (sway_) {
    // Asked to end, sway stops Xwayland itself; one left behind is stopped by its pid.
    ::kill(sway_->pid(), SIGTERM);
    sway_->wait(std::chrono::seconds(10));
    sway_.reset();
    if (!display_.empty()) {
      for (const int pid : xwaylandOf(display_, runtime_)) ::kill(pid, SIGKILL);
    }
  }
  std::error_code ignored;
  if (!folder_.empty()) fs::remove_all(folder_, ignored);
  folder_.clear();
}

}  // namespace velmora::testing
