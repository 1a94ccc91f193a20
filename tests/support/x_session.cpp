#include "support/x_session.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <thread>

#include "support/x_window_reads.h"

#ifndef VELMORA_FIXTURE_WINDOW_PATH
#error "VELMORA_FIXTURE_WINDOW_PATH must name the built fixture client"
#endif

namespace velmora::testing {

std::optional<std::string> FixtureClient::nextReport(std::chrono::milliseconds timeout) {
  return process->readLine(timeout);
}

bool FixtureClient::awaitReport(const std::string& line, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    const auto report = process->readLine(left);
    if (!report) return false;
    if (*report == line) return true;
  }
}

std::vector<std::string> reportsUntil(
    FixtureClient& fixture, const std::function<bool(const std::vector<std::string>&)>& done,
    std::chrono::milliseconds timeout) {
  std::vector<std::string> lines;
  while (!done(lines)) {
    const auto line = fixture.nextReport(timeout);
    if (!line) break;
    lines.push_back(*line);
  }
  return lines;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

XSession::XSession() : XSession(Options{}) {}

XSession::XSession(Options options) : options_(std::move(options)) {
  // A display number of its own, away from the low numbers Xvfb's -displayfd hands out first:
  // once a test kills its server, another session must not take that number before the test
  // starts a new server on it. A number some other session holds makes Xvfb exit; try another.
  std::random_device seed;
  std::mt19937 pick(seed());
  std::uniform_int_distribution<int> numbers(200, 999);
  for (int attempt = 0;; ++attempt) {
    try {
      // Appended, not concatenated: GCC 12 at -O3 warns falsely about a `":" + string`.
      std::string display(1, ':');
      display.append(std::to_string(numbers(pick)));
      startServer(display);
      break;
    } catch (const std::runtime_error&) {
      if (attempt >= 20) throw;
    }
  }
  startWindowManager();
}

XSession::~XSession() {
  // Clients first, by pid (the ChildProcess destructors kill and reap), then the manager and
  // the server.
  fixtures_.clear();
  programs_.clear();
  disconnect();
  windowManager_.reset();
  server_.reset();
  if (!fixtureFolder_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(fixtureFolder_, ignored);
  }
}

void XSession::startServer(const std::string& displayArgument) {
  std::vector<std::string> argv{"/usr/bin/Xvfb"};
  if (!displayArgument.empty()) argv.push_back(displayArgument);
  // -ac: the unprivileged user the helper runs as may connect; the socket is local only.
  for (const char* arg :
       {"-displayfd", "1", "-ac", "-nolisten", "tcp", "-noreset", "-screen", "0"}) {
    argv.push_back(arg);
  }
  argv.push_back(options_.screen);
  server_ = std::make_unique<ChildProcess>(argv);
  const auto number = server_->readLine(std::chrono::seconds(10));
  if (!number || number->empty()) throw std::runtime_error("Xvfb did not start");
  display_ = ":" + *number;
  ::setenv("DISPLAY", display_.c_str(), 1);
  ::unsetenv("XAUTHORITY");
}

void XSession::startWindowManager() {
  if (!options_.windowManager || options_.manager == WindowManager::none) return;
  windowManager_ = std::make_unique<XWindowManager>(options_.manager, connection());
}

WindowManager XSession::windowManager() const {
  return windowManager_ ? windowManager_->kind() : WindowManager::none;
}

std::optional<int> XSession::windowManagerPid() const {
  if (!windowManager_) return std::nullopt;
  return windowManager_->pid();
}

void XSession::disconnect() {
  if (connection_) xcb_disconnect(connection_);
  connection_ = nullptr;
}

xcb_connection_t* XSession::connection() {
  if (connection_ && xcb_connection_has_error(connection_)) disconnect();
  if (!connection_) connection_ = xcb_connect(display_.c_str(), nullptr);
  return connection_;
}

xcb_window_t XSession::root() {
  return xcb_setup_roots_iterator(xcb_get_setup(connection())).data->root;
}

std::optional<std::uint32_t> XSession::activeWindow() {
  return windowProperty(connection(), root(), "_NET_ACTIVE_WINDOW");
}

bool XSession::isManaged(std::uint32_t window) {
  return hasProperty(connection(), window, "WM_STATE");
}

std::optional<std::vector<std::int32_t>> XSession::frameGeometry(std::uint32_t window) {
  xcb_connection_t* c = connection();
  xcb_window_t current = window;
  while (true) {
    Freed<xcb_query_tree_reply_t> tree{
        xcb_query_tree_reply(c, xcb_query_tree(c, current), nullptr)};
    if (!tree.value) return std::nullopt;
    if (tree.value->parent == tree.value->root) break;
    current = tree.value->parent;
  }
  Freed<xcb_get_geometry_reply_t> geometry{
      xcb_get_geometry_reply(c, xcb_get_geometry(c, current), nullptr)};
  if (!geometry.value) return std::nullopt;
  const std::int32_t border = geometry.value->border_width;
  return std::vector<std::int32_t>{geometry.value->x, geometry.value->y,
                                   geometry.value->width + 2 * border,
                                   geometry.value->height + 2 * border};
}

std::optional<std::vector<std::int32_t>> XSession::clientGeometry(std::uint32_t window) {
  xcb_connection_t* c = connection();
  Freed<xcb_get_geometry_reply_t> geometry{
      xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr)};
  Freed<xcb_translate_coordinates_reply_t> origin{xcb_translate_coordinates_reply(
      c, xcb_translate_coordinates(c, window, root(), 0, 0), nullptr)};
  if (!geometry.value || !origin.value) return std::nullopt;
  const std::int32_t border = geometry.value->border_width;
  return std::vector<std::int32_t>{origin.value->dst_x - border, origin.value->dst_y - border,
                                   geometry.value->width + 2 * border,
                                   geometry.value->height + 2 * border};
}

FixtureClient& XSession::startFixture(const std::vector<std::string>& args,
                                      const std::string& executableName) {
  std::string program = VELMORA_FIXTURE_WINDOW_PATH;
  if (!executableName.empty()) {
    if (fixtureFolder_.empty()) {
      std::string pattern =
          (std::filesystem::temp_directory_path() / "velmora-fixtures-XXXXXX").string();
      if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
      fixtureFolder_ = pattern;
      std::filesystem::permissions(fixtureFolder_, std::filesystem::perms(0755));
    }
    const auto copy = std::filesystem::path(fixtureFolder_) / executableName;
    if (!std::filesystem::exists(copy)) std::filesystem::copy_file(program, copy);
    program = copy.string();
  }
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  return startClient(argv);
}

FixtureClient& XSession::startClient(const std::vector<std::string>& argv) {
  const std::vector<std::string> args(argv.begin() + 1, argv.end());
  auto fixture = std::make_unique<FixtureClient>();
  fixture->process = std::make_unique<ChildProcess>(argv);
  const auto first = fixture->nextReport();
  if (!first || first->rfind("window ", 0) != 0) throw std::runtime_error("fixture did not start");
  fixture->window = static_cast<std::uint32_t>(std::stoul(first->substr(7)));
  const bool iconic = std::find(args.begin(), args.end(), "--iconic") != args.end();
  const bool managed =
      std::find(args.begin(), args.end(), "--override-redirect") == args.end() && windowManager_;
  if (!iconic && !fixture->awaitReport("mapped")) throw std::runtime_error("fixture not mapped");
  if (managed) {
    // Managed once the window manager has marked it and framed it as it does.
    const std::uint32_t window = fixture->window;
    if (!eventually([&] { return windowManager_->manages(connection(), window, iconic); })) {
      throw std::runtime_error("fixture window not managed");
    }
  }
  // On screen, not only marked: a test that lists right away must find it.
  if (!iconic && !eventually([&] { return isViewable(connection(), fixture->window); })) {
    throw std::runtime_error("fixture window not viewable");
  }
  fixtures_.push_back(std::move(fixture));
  return *fixtures_.back();
}

ChildProcess& XSession::startProgram(const std::vector<std::string>& argv) {
  programs_.push_back(std::make_unique<ChildProcess>(argv));
  return *programs_.back();
}

bool XSession::run(const std::vector<std::string>& argv) {
  ChildProcess command(argv);
  const auto exit = command.wait(std::chrono::seconds(10));
  return exit.exited && exit.status == 0;
}

void XSession::killServer() {
  disconnect();
  ::kill(server_->pid(), SIGKILL);
  server_->wait(std::chrono::seconds(5));
  windowManager_.reset();
}

void XSession::restartServer() {
  const std::string display = display_;
  startServer(display);
  startWindowManager();
}

}  // namespace velmora::testing
