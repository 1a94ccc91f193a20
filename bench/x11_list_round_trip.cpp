// "list" with limit 256 through the built helper, request line to answer line, on a private
// Xvfb with openbox and 50 fixture windows, against the whole process time of `wmctrl -l` on the
// same server in the same run (started, listed, ended). Prints medians and their ratio.
// Usage: bench_x11_list_round_trip [rounds] [windows]
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_figures.h"
#include "support/base64_encode.h"
#include "support/child_process.h"
#include "support/x_session.h"

extern char** environ;

namespace {

using velmora::bench::median;

// One run of `wmctrl -l`, its output thrown away, from spawn to reaping.
double wmctrlMicros() {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", 0, 0);
  char program[] = "/usr/bin/wmctrl";
  char list[] = "-l";
  char* argv[] = {program, list, nullptr};
  const auto began = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, program, &actions, nullptr, argv, environ) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  const auto took = std::chrono::steady_clock::now() - began;
  posix_spawn_file_actions_destroy(&actions);
  return std::chrono::duration<double, std::micro>(took).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
  const int windows = argc > 2 ? std::atoi(argv[2]) : 50;
  velmora::testing::XSession session;
  for (int i = 0; i < windows; ++i) {
    const std::string geometry =
        "200x120+" + std::to_string(20 * (i % 40)) + "+" + std::to_string(12 * (i % 50));
    session.startFixture({"--title", "Window " + std::to_string(i), "--geometry", geometry});
  }
  // As an ordinary user: the helper refuses to act as root.
  velmora::testing::ChildProcess helper(
      velmora::testing::commandAsUser(VELMORA_HELPER_PATH, {}, 64999));
  if (helper.readLine() != std::string(R"({"ready":true})")) {
    std::fprintf(stderr, "no ready packet\n");
    return 1;
  }
  std::vector<double> listMicros, wmctrl;
  std::size_t rows = 0;
  for (int i = 0; i < rounds + 10; ++i) {
    char id[40];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
    const std::string line =
        velmora::testing::base64Encode(std::string(R"({"id":")") + id +
                                       R"(","operation":"list","args":{"limit":256}})") +
        "\n";
    const auto began = std::chrono::steady_clock::now();
    helper.write(line);
    const auto answer = helper.readLine();
    const auto took = std::chrono::steady_clock::now() - began;
    if (!answer || answer->find(R"("ok":true)") == std::string::npos) {
      std::fprintf(stderr, "bad answer: %s\n", answer ? answer->c_str() : "(none)");
      return 1;
    }
    rows = static_cast<std::size_t>(std::count(answer->begin(), answer->end(), '{')) / 3;
    const double processMicros = wmctrlMicros();
    if (i < 10) continue;  // warm-up
    listMicros.push_back(std::chrono::duration<double, std::micro>(took).count());
    wmctrl.push_back(processMicros);
  }
  helper.closeInput();
  helper.wait();
  const double list = median(listMicros);
  const double baseline = median(wmctrl);
  std::printf(
      "%d windows, %d rounds (about %zu rows each): helper \"list\" limit 256 median %.0f us; "
      "wmctrl -l whole process median %.0f us; ratio %.3f\n",
      windows, rounds, rows, list, baseline, list / baseline);
  return 0;
}
