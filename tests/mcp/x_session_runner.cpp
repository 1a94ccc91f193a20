// Runs one command (the Node test of velmora-ctl mcp) inside a private X session: Xvfb on a
// free display with openbox, and velmora-ctl with the helper copied where the unprivileged user
// the helper must run as can reach them. The command inherits DISPLAY and learns the rest from
// VELMORA_MCP_COMMAND (a JSON argv starting the server) and VELMORA_FIXTURE_WINDOW; its exit
// status is ours. Everything started here is stopped by its pid when the command ends.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/shared_install.h"
#include "support/x_session.h"

extern char** environ;

namespace {

constexpr unsigned unprivilegedUid = 64999;

using velmora::testing::SharedInstall;

int runCommand(const std::vector<std::string>& args) {
  std::vector<std::string> argv = args;
  std::vector<char*> raw;
  for (auto& arg : argv) raw.push_back(arg.data());
  raw.push_back(nullptr);
  pid_t pid = -1;
  if (const int rc = ::posix_spawnp(&pid, raw[0], nullptr, nullptr, raw.data(), environ); rc != 0) {
    std::fprintf(stderr, "x_session_runner: cannot start %s\n", raw[0]);
    return 127;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: x_session_runner COMMAND [ARGS...]\n");
    return 2;
  }
  try {
    velmora::testing::XSession session;
    SharedInstall install("velmora-mcp", VELMORA_CTL_PATH, VELMORA_HELPER_PATH);
    nlohmann::json command = nlohmann::json::array();
    if (::geteuid() == 0) {
      // The helper refuses to act as root.
      const std::string id = std::to_string(unprivilegedUid);
      command = {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--",
                 install.ctl()};
    } else {
      command = {VELMORA_CTL_PATH};
    }
    command.push_back("mcp");
    ::setenv("VELMORA_MCP_COMMAND", command.dump().c_str(), 1);
    ::setenv("VELMORA_FIXTURE_WINDOW", VELMORA_FIXTURE_WINDOW_PATH, 1);
    return runCommand(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "x_session_runner: %s\n", error.what());
    return 1;
  }
}
