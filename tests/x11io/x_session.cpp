#include "x11io/x_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

namespace velmora::x11io_test {
namespace {

using Clock = std::chrono::steady_clock;

bool waitExited(pid_t pid, std::chrono::milliseconds timeout, int* status) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const pid_t r = waitpid(pid, status, WNOHANG);
    if (r == pid || r < 0) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

void stopChild(pid_t pid) {
  if (pid <= 0) return;
  int status = 0;
  kill(pid, SIGTERM);
  if (!waitExited(pid, std::chrono::seconds(3), &status)) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
}

pid_t XSession::spawn(const std::vector<std::string>& argv, int keepFd) const {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (!display_.empty()) setenv("DISPLAY", display_.c_str(), 1);
    const int devnull = open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      dup2(devnull, STDIN_FILENO);
      dup2(devnull, STDOUT_FILENO);
      dup2(devnull, STDERR_FILENO);
    }
    for (int fd = 3; fd < 1024; ++fd) {
      if (fd != keepFd) close(fd);
    }
    execvp(args[0], args.data());
    _exit(127);
  }
  return pid;
}

XSession::XSession(int width, int height, bool withWindowManager) : withWm_(withWindowManager) {
  int fds[2];
  if (pipe(fds) != 0) return;
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  server_ = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-ac", "-nolisten", "tcp",
                   "-screen", "0", screen, "-noreset"},
                  fds[1]);
  close(fds[1]);
  std::string number;
  const auto deadline = Clock::now() + std::chrono::seconds(15);
  while (Clock::now() < deadline) {
    pollfd pfd{fds[0], POLLIN, 0};
    if (poll(&pfd, 1, 100) <= 0) continue;
    char ch = 0;
    if (read(fds[0], &ch, 1) != 1) break;
    if (ch == '\n') {
      display_ = ":" + number;
      break;
    }
    number.push_back(ch);
  }
  close(fds[0]);
  if (display_.empty() || !withWm_) return;
  wm_ = spawn({"openbox", "--sm-disable"});
  wmReady_ = waitForWindowManager();
}

XSession::~XSession() {
  stopChild(wm_);
  stopChild(server_);
}

bool XSession::waitForWindowManager() {
  xcb_connection_t* c = xcb_connect(display_.c_str(), nullptr);
  if (xcb_connection_has_error(c) != 0) {
    xcb_disconnect(c);
    return false;
  }
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  auto atomCookie = xcb_intern_atom(c, 0, 24, "_NET_SUPPORTING_WM_CHECK");
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
      xcb_intern_atom_reply(c, atomCookie, nullptr), &std::free);
  bool ready = false;
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (atom && !ready && Clock::now() < deadline) {
    auto cookie = xcb_get_property(c, 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 1);
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(c, cookie, nullptr), &std::free);
    ready = reply && xcb_get_property_value_length(reply.get()) == 4;
    if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  xcb_disconnect(c);
  // openbox sets the check window before it has finished claiming the screen; a short pause
  // keeps the first test's window from racing its start-up.
  if (ready) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  return ready;
}

bool XSession::run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) const {
  const pid_t pid = spawn(argv);
  if (pid < 0) return false;
  int status = 0;
  if (!waitExited(pid, timeout, &status)) {
    stopChild(pid);
    return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace velmora::x11io_test
