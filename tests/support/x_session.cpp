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

#ifndef VELMORA_FIXTURE_WINDOW_PATH
#error "VELMORA_FIXTURE_WINDOW_PATH must name the built fixture client"
#endif

namespace velmora::testing {

namespace {
template <class T>
struct Freed {
  T* value;
  ~Freed() { std::free(value); }
};

xcb_atom_t internAtom(xcb_connection_t* c, const char* name) {
  Freed<xcb_intern_atom_reply_t> reply{xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr)};
  return reply.value ? reply.value->atom : xcb_atom_t{XCB_ATOM_NONE};
}

std::optional<std::uint32_t> windowProperty(xcb_connection_t* c, xcb_window_t window,
                                            const char* name) {
  Freed<xcb_get_property_reply_t> reply{xcb_get_property_reply(
      c, xcb_get_property(c, 0, window, internAtom(c, name), XCB_ATOM_ANY, 0, 1), nullptr)};
  if (!reply.value || reply.value->format != 32 || xcb_get_property_value_length(reply.value) < 4) {
    return std::nullopt;
  }
  return *static_cast<const std::uint32_t*>(xcb_get_property_value(reply.value));
}

bool hasProperty(xcb_connection_t* c, xcb_window_t window, const char* name) {
  Freed<xcb_get_property_reply_t> reply{xcb_get_property_reply(
      c, xcb_get_property(c, 0, window, internAtom(c, name), XCB_ATOM_ANY, 0, 1), nullptr)};
  return reply.value && reply.value->type != XCB_ATOM_NONE;
}
}  // namespace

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
  if (options_.windowManager) startWindowManager();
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
  windowManager_ =
      std::make_unique<ChildProcess>(std::vector<std::string>{"/usr/bin/openbox", "--sm-disable"});
  // The manager is ready once it names its check window on the root.
  if (!eventually([&] { return hasProperty(connection(), root(), "_NET_SUPPORTING_WM_CHECK"); },
                  std::chrono::seconds(10))) {
    throw std::runtime_error("openbox did not start");
  }
  // The check window comes early in openbox's start; a window mapped before it manages windows
  // is left alone. It is ready once it frames a probe window of ours.
  xcb_connection_t* c = connection();
  const bool managing = eventually(
      [&] {
        const xcb_window_t probe = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, root(), 0, 0, 10, 10, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_map_window(c, probe);
        xcb_flush(c);
        const bool framed = eventually(
            [&] {
              Freed<xcb_query_tree_reply_t> tree{
                  xcb_query_tree_reply(c, xcb_query_tree(c, probe), nullptr)};
              return tree.value && tree.value->parent != tree.value->root;
            },
            std::chrono::milliseconds(300));
        xcb_destroy_window(c, probe);
        xcb_flush(c);
        return framed;
      },
      std::chrono::seconds(10));
  if (!managing) throw std::runtime_error("openbox does not manage windows");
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
  auto fixture = std::make_unique<FixtureClient>();
  fixture->process = std::make_unique<ChildProcess>(argv);
  const auto first = fixture->nextReport();
  if (!first || first->rfind("window ", 0) != 0) throw std::runtime_error("fixture did not start");
  fixture->window = static_cast<std::uint32_t>(std::stoul(first->substr(7)));
  const bool iconic = std::find(args.begin(), args.end(), "--iconic") != args.end();
  const bool managed = std::find(args.begin(), args.end(), "--override-redirect") == args.end() &&
                       options_.windowManager;
  if (!iconic && !fixture->awaitReport("mapped")) throw std::runtime_error("fixture not mapped");
  if (managed) {
    // Managed once the window manager has marked it and told us its frame.
    const std::uint32_t window = fixture->window;
    if (!eventually([&] {
          return hasProperty(connection(), window, "WM_STATE") &&
                 (iconic || hasProperty(connection(), window, "_NET_FRAME_EXTENTS"));
        })) {
      throw std::runtime_error("fixture window not managed");
    }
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
  if (options_.windowManager) startWindowManager();
}

}  // namespace velmora::testing
