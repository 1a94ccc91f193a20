// What an idle helper holds after a burst of display captures, on a private Xvfb + openbox
// showing a desktop of text, at 1920x1080 and 3840x2160: the helper's resident set (VmRSS) idle
// before any capture, right after the burst and after 2 s idle, and its high-water mark; then
// the same for `velmora-ctl mcp` and its helper child after the same burst of full-size
// screenshots through the MCP tool. Baselines in the same run on the same server: the helper's
// own idle figure before any capture, and the peak resident set of one scrot process capturing
// the display.
// Usage: bench_helper_idle_memory [captures] [--helper PATH]
//   --helper: another build of the helper, for a before-and-after comparison (the helper part
//   only; the MCP part runs the built pair).
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_figures.h"
#include "fixture_desktops.h"
#include "piped_helper.h"
#include "support/child_process.h"
#include "support/shared_install.h"
#include "support/x_session.h"

extern char** environ;

namespace {

using nlohmann::json;

constexpr auto idleWait = std::chrono::seconds(2);

double mib(long kib) { return static_cast<double>(kib) / 1024.0; }

// A field of /proc/PID/status, in KiB; -1 when the process or the field is not there.
long statusKib(int pid, const char* field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) == 0) return std::atol(line.c_str() + prefix.size());
  }
  return -1;
}

// The first child process of pid (velmora-ctl's helper); 0 when it has none.
int firstChildOf(int pid) {
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    std::ifstream children(task.path() / "children");
    int child = 0;
    if (children >> child) return child;
  }
  return 0;
}

// The peak resident set of one scrot of the whole display, from its own rusage; -1 on failure.
long scrotPeakKib() {
  const std::string file = "/tmp/velmora_bench_idle_scrot_" + std::to_string(::getpid()) + ".png";
  std::vector<std::string> argv{"/usr/bin/scrot", "-o", file};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return -1;
  }
  std::filesystem::remove(file);
  return usage.ru_maxrss;  // KiB
}

// Resident sets of one process at the three moments, and its high-water mark.
struct Figures {
  long idle = -1, afterBurst = -1, afterWait = -1, peak = -1;
};

void printRow(const char* who, const Figures& f, long idleBaseline, long scrotKib) {
  std::printf(
      "  %-22s idle %6.1f MiB  after burst %6.1f MiB  after %llds idle %6.1f MiB (%.2fx its idle, "
      "%.2fx scrot's peak)  peak %6.1f MiB\n",
      who, mib(f.idle), mib(f.afterBurst), static_cast<long long>(idleWait.count()),
      mib(f.afterWait), static_cast<double>(f.afterWait) / static_cast<double>(idleBaseline),
      static_cast<double>(f.afterWait) / static_cast<double>(scrotKib), mib(f.peak));
}

// The helper driven directly: `captures` captures of the display, one request at a time.
bool measureHelper(const std::string& helperPath, int captures, long scrotKib) {
  velmora::bench::PipedHelper helper(velmora::testing::commandAsUser(helperPath, {}, 64999));
  if (!helper.ready()) {
    std::fprintf(stderr, "no ready packet\n");
    return false;
  }
  const auto displays = helper.call("displays", json::object());
  if (!displays.value("ok", false) || displays["result"].empty()) {
    std::fprintf(stderr, "no display: %s\n", displays.dump().c_str());
    return false;
  }
  const json args{{"displayId", displays["result"][0]["displayId"]}};
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  Figures f;
  f.idle = statusKib(helper.pid(), "VmRSS");
  std::vector<double> took;
  for (int i = 0; i < captures; ++i) {
    double ms = 0;
    const auto packet = helper.call("capture", args, &ms);
    if (!packet.value("ok", false)) {
      std::fprintf(stderr, "capture failed: %.300s\n", packet.dump().c_str());
      return false;
    }
    took.push_back(ms);
  }
  f.afterBurst = statusKib(helper.pid(), "VmRSS");
  std::this_thread::sleep_for(idleWait);
  f.afterWait = statusKib(helper.pid(), "VmRSS");
  f.peak = statusKib(helper.pid(), "VmHWM");
  std::printf("  helper, %d captures: %.1f ms each (median)\n", captures,
              velmora::bench::median(took));
  printRow("helper", f, f.idle, scrotKib);
  return true;
}

// velmora-ctl mcp relaying `captures` full-size screenshots; both processes measured.
bool measureMcp(int captures, long scrotKib) {
  velmora::testing::SharedInstall install("velmora-bench-idle", VELMORA_CTL_PATH,
                                          VELMORA_HELPER_PATH);
  std::vector<std::string> command{install.ctl(), "mcp"};
  if (::geteuid() == 0) {
    command.insert(command.begin(),
                   {"/usr/bin/setpriv", "--reuid=64999", "--regid=64999", "--clear-groups", "--"});
  }
  velmora::testing::ChildProcess server(command);
  int id = 0;
  std::string line;
  const auto ask = [&](const std::string& method, const json& params) {
    server.write(
        json{{"jsonrpc", "2.0"}, {"id", ++id}, {"method", method}, {"params", params}}.dump() +
        "\n");
    for (;;) {
      const auto got = server.readLine(std::chrono::seconds(30));
      if (!got) return false;
      const json message = json::parse(*got, nullptr, false);
      if (message.is_object() && message.value("id", json()) == id) {
        line = *got;
        return !message.contains("error") && message["result"].value("isError", false) == false;
      }
    }
  };
  if (!ask("initialize", {{"protocolVersion", "2025-06-18"},
                          {"capabilities", json::object()},
                          {"clientInfo", {{"name", "bench"}, {"version", "1"}}}})) {
    std::fprintf(stderr, "no initialize answer\n");
    return false;
  }
  // The helper child starts with the first tool call; a listing of displays starts it without
  // a capture.
  if (!ask("tools/call", {{"name", "list_displays"}, {"arguments", json::object()}})) {
    std::fprintf(stderr, "list_displays failed: %.300s\n", line.c_str());
    return false;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const int ctlPid = server.pid();
  const int helperPid = firstChildOf(ctlPid);
  if (helperPid == 0) {
    std::fprintf(stderr, "velmora-ctl started no helper\n");
    return false;
  }
  Figures ctl, helper;
  ctl.idle = statusKib(ctlPid, "VmRSS");
  helper.idle = statusKib(helperPid, "VmRSS");
  for (int i = 0; i < captures; ++i) {
    if (!ask("tools/call", {{"name", "screenshot"}, {"arguments", {{"scale", 1}}}})) {
      std::fprintf(stderr, "screenshot failed: %.300s\n", line.c_str());
      return false;
    }
  }
  line = {};
  ctl.afterBurst = statusKib(ctlPid, "VmRSS");
  helper.afterBurst = statusKib(helperPid, "VmRSS");
  std::this_thread::sleep_for(idleWait);
  ctl.afterWait = statusKib(ctlPid, "VmRSS");
  helper.afterWait = statusKib(helperPid, "VmRSS");
  ctl.peak = statusKib(ctlPid, "VmHWM");
  helper.peak = statusKib(helperPid, "VmHWM");
  std::printf("  velmora-ctl mcp, %d full-size screenshots:\n", captures);
  printRow("velmora-ctl", ctl, ctl.idle, scrotKib);
  printRow("its helper", helper, helper.idle, scrotKib);
  const long together = ctl.afterWait + helper.afterWait;
  std::printf("  together after %llds idle: %.1f MiB (%.2fx their idle %.1f MiB)\n",
              static_cast<long long>(idleWait.count()), mib(together),
              static_cast<double>(together) / static_cast<double>(ctl.idle + helper.idle),
              mib(ctl.idle + helper.idle));
  server.closeInput();
  server.wait();
  return true;
}

bool measure(const std::string& screen, const std::string& helperPath, int captures) {
  velmora::testing::XSession session({.screen = screen + "x24"});
  velmora::bench::startTextDesktop(session);
  const long scrotKib = scrotPeakKib();
  if (scrotKib <= 0) {
    std::fprintf(stderr, "scrot failed\n");
    return false;
  }
  std::printf("%s: scrot's peak for one capture %.1f MiB\n", screen.c_str(), mib(scrotKib));
  return measureHelper(helperPath, captures, scrotKib) && measureMcp(captures, scrotKib);
}

}  // namespace

static int run(int argc, char** argv) {
  int captures = 200;
  std::string helperPath = VELMORA_HELPER_PATH;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--helper" && i + 1 < argc) {
      helperPath = argv[++i];
    } else {
      captures = std::max(1, std::atoi(arg.c_str()));
    }
  }
  std::printf("helper: %s\n", helperPath.c_str());
  for (const std::string screen : {"1920x1080", "3840x2160"}) {
    if (!measure(screen, helperPath, captures)) return 1;
  }
  return 0;
}

// Caught here, so that the sessions' destructors stop every process they started.
int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_helper_idle_memory: %s\n", error.what());
    return 1;
  }
}
