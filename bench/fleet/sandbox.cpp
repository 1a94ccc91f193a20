#include "fleet/sandbox.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "fixture_desktops.h"
#include "fleet/process_readings.h"

extern char** environ;

namespace velmora::bench {
namespace {

using Clock = std::chrono::steady_clock;

// Reaps pid within the timeout; false when it is still running.
bool reap(int pid, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return true;
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::string readAll(const std::string& path) {
  std::ifstream file(path);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

}  // namespace

McpListener::McpListener(const std::vector<std::string>& argv, const std::string& logPath)
    : logPath_(logPath) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const int rc = ::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  const std::string banner = "serving MCP at http://127.0.0.1:";
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (port_ == 0) {
    const std::string log = readAll(logPath_);
    if (const auto at = log.find(banner); at != std::string::npos) {
      port_ = std::atoi(log.c_str() + at + banner.size());
    } else if (const bool ended = ::waitpid(pid_, nullptr, WNOHANG) == pid_;
               ended || Clock::now() > deadline) {
      if (ended) pid_ = -1;
      stop();
      throw std::runtime_error("velmora-ctl announced no address: " + log);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

McpListener::~McpListener() { stop(); }

void McpListener::stop() {
  if (pid_ <= 0) return;
  // velmora-ctl stops its helper when it ends; one left behind is stopped by its pid too.
  std::vector<int> tree = processTree(pid_);
  ::kill(pid_, SIGTERM);
  if (!reap(pid_, std::chrono::seconds(5))) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  for (std::size_t i = 1; i < tree.size(); ++i) {
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    while (!statFields(tree[i]).empty() && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!statFields(tree[i]).empty()) ::kill(tree[i], SIGKILL);
  }
  pid_ = -1;
}

Sandbox::Sandbox(const std::vector<std::string>& server, const std::string& logPath) {
  startTextDesktop(session_);
  fixture_ = &session_.startFixture({"--title", "Fleet", "--geometry", "600x400+100+100"});
  // The session pointed DISPLAY at its server; the listener inherits it.
  std::vector<std::string> argv = server;
  argv.insert(argv.end(), {"mcp", "--listen", "127.0.0.1:0"});
  listener_ = std::make_unique<McpListener>(argv, logPath);
}

int Sandbox::drainFixture(std::chrono::milliseconds quiet) {
  int presses = 0;
  while (const auto report = fixture_->nextReport(quiet)) {
    if (report->rfind("key press ", 0) == 0) ++presses;
  }
  return presses;
}

}  // namespace velmora::bench
