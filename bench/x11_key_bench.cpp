// Key combinations through the built helper, request line to answer line, aimed at a focused
// fixture client on a private Xvfb with openbox, against `xdotool key --delay 0`'s whole process
// on the same server in the same run. Each round is Ctrl+A (four key events, the answer coming
// once the server has taken the releases) and then the same through xdotool.
// Usage: bench_x11_key [rounds] [helper paths, comma-separated, to compare builds in the same
// rounds]
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "bench_figures.h"
#include "piped_helper.h"
#include "support/child_process.h"
#include "support/x_session.h"

extern char** environ;

namespace {

using nlohmann::json;
using velmora::bench::median;
using velmora::bench::PipedHelper;

// One run of `xdotool key --delay 0 ctrl+a`, from spawn to reaping.
double xdotoolMs() {
  char program[] = "/usr/bin/xdotool";
  char key[] = "key";
  char delay[] = "--delay";
  char zero[] = "0";
  char combination[] = "ctrl+a";
  char* argv[] = {program, key, delay, zero, combination, nullptr};
  const auto began = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return velmora::bench::ms(std::chrono::steady_clock::now() - began);
}

json chordEvents() {
  json events = json::array();
  for (const auto& [key, pressed] : std::vector<std::pair<const char*, bool>>{
           {"control", true}, {"a", true}, {"a", false}, {"control", false}}) {
    events.push_back({{"kind", "key"}, {"key", key}, {"pressed", pressed}});
  }
  return events;
}

// The fixture's row, focused through the helper; null when it does not come.
json focusedRow(PipedHelper& helper, std::uint32_t window) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const json listed = helper.call("list", {{"limit", 256}});
    for (const auto& row : listed.value("result", json::array())) {
      if (row.value("windowId", "") != std::to_string(window)) continue;
      if (helper.call("focus", {{"expected", row}}).value("ok", false) != true) return json();
      json focused = row;
      focused["focused"] = true;
      return focused;
    }
  }
  return json();
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
  std::vector<std::string> paths;
  if (argc > 2) {
    std::stringstream list(argv[2]);
    for (std::string path; std::getline(list, path, ',');) paths.push_back(path);
  } else {
    paths.push_back(VELMORA_HELPER_PATH);
  }
  velmora::testing::XSession session;
  auto& fixture = session.startFixture({"--title", "Keys", "--geometry", "400x300+100+100"});
  std::vector<std::unique_ptr<PipedHelper>> helpers;
  std::vector<json> rows;
  for (const auto& path : paths) {
    // As an ordinary user: the helper refuses to act as root.
    helpers.push_back(
        std::make_unique<PipedHelper>(velmora::testing::commandAsUser(path, {}, 64999)));
    if (!helpers.back()->ready()) {
      std::fprintf(stderr, "%s: no ready packet\n", path.c_str());
      return 1;
    }
    rows.push_back(focusedRow(*helpers.back(), fixture.window));
    if (!rows.back().is_object()) {
      std::fprintf(stderr, "%s: the fixture's window was not focused\n", path.c_str());
      return 1;
    }
  }
  std::vector<std::vector<double>> helperMs(paths.size());
  std::vector<double> xdotool;
  for (int round = 0; round < rounds + 10; ++round) {
    for (std::size_t h = 0; h < helpers.size(); ++h) {
      double took = 0;
      const json answer =
          helpers[h]->call("input", {{"expected", rows[h]}, {"events", chordEvents()}}, &took);
      if (answer.value("ok", false) != true) {
        std::fprintf(stderr, "%s: %s\n", paths[h].c_str(), answer.dump().c_str());
        return 1;
      }
      if (round >= 10) helperMs[h].push_back(took);  // the first ten warm up
    }
    const double process = xdotoolMs();
    if (round >= 10) xdotool.push_back(process);
    while (fixture.nextReport(std::chrono::milliseconds(0))) {
    }
  }
  const double baseline = median(xdotool);
  std::printf("Ctrl+A, %d rounds: xdotool key --delay 0 whole process median %.3f ms\n", rounds,
              baseline);
  for (std::size_t h = 0; h < helpers.size(); ++h) {
    const double took = median(helperMs[h]);
    std::printf("  %s: \"input\" request to answer median %.3f ms; ratio to xdotool %.3f\n",
                paths[h].c_str(), took, took / baseline);
  }
  return 0;
}
