// Round trips through the built binary over pipes, one request at a time, as the host makes them:
// from the request line written to the answer line read. In the same run, and interleaved in
// blocks so that drift in the machine's load touches all alike, it measures
//   - a line echo over the same pipes (the baseline: read a line, write it back),
//   - the helper's protocol path alone: an unknown operation name, which no platform call answers,
//   - "identity", the helper as an ordinary user,
// the last two both on the headless backend and on the X11 one, a helper on a private Xvfb (with
// openbox) as a host on a desktop would use it.
// Prints the median and the 99th percentile of each, and each median's and p99's ratio to the
// echo's. Usage: bench_identity_round_trip [rounds per kind [helper binary, to compare builds]]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/base64_encode.h"
#include "support/child_process.h"
#include "support/x_session.h"

namespace {

using velmora::testing::ChildProcess;

// Runs as this user when the benchmark runs as root, so "identity" takes the full path rather
// than root's early null.
constexpr unsigned unprivilegedUid = 64999;
constexpr int blockRounds = 500;
constexpr int warmUpRounds = 200;

struct Kind {
  const char* name;
  ChildProcess* process;
  const char* operation;  // nullptr: the echo
  std::vector<double> micros;
};

std::string requestLine(const char* operation, long index) {
  char id[48];
  std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012ld", index);
  return velmora::testing::base64Encode(std::string(R"({"id":")") + id + R"(","operation":")" +
                                        operation + R"(","args":{}})") +
         "\n";
}

// One round trip; false when the answer is missing or is not the request's.
bool roundTrip(Kind& kind, long index, bool record) {
  const std::string line = requestLine(kind.operation ? kind.operation : "echo", index);
  const std::string expected = line.substr(0, line.size() - 1);
  char id[24];
  std::snprintf(id, sizeof id, "%012ld", index);
  const auto began = std::chrono::steady_clock::now();
  kind.process->write(line);
  const auto answer = kind.process->readLine();
  const auto took = std::chrono::steady_clock::now() - began;
  if (!answer) return false;
  if (kind.operation ? answer->find(id) == std::string::npos : *answer != expected) return false;
  if (record) kind.micros.push_back(std::chrono::duration<double, std::micro>(took).count());
  return true;
}

double at(const std::vector<double>& sorted, double q) {
  return sorted[static_cast<std::size_t>(q * static_cast<double>(sorted.size() - 1))];
}

// The ready packet, then one "identity" answer that says whether the helper reached a display.
bool startedOn(ChildProcess& helper, bool display) {
  if (helper.readLine() != std::string(R"({"ready":true})")) return false;
  helper.write(requestLine("identity", 0));
  const auto answer = helper.readLine();
  const bool granted =
      answer && answer->find(R"("screenRecordingGranted":true)") != std::string::npos;
  return granted == display;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(blockRounds, std::atoi(argv[1])) : 20000;
  ChildProcess echo(velmora::testing::commandAsUser(VELMORA_LINE_ECHO_PATH, {}, unprivilegedUid));
  // Whatever display the caller has: this one is headless.
  ::unsetenv("DISPLAY");
  const std::string helperPath = argc > 2 ? argv[2] : VELMORA_HELPER_PATH;
  ChildProcess headless(velmora::testing::commandAsUser(helperPath, {}, unprivilegedUid));
  velmora::testing::XSession session;  // points DISPLAY at its server
  ChildProcess x11(velmora::testing::commandAsUser(helperPath, {}, unprivilegedUid));
  if (!startedOn(headless, false) || !startedOn(x11, true)) {
    std::fprintf(stderr, "a helper did not start on its backend\n");
    return 1;
  }
  std::vector<Kind> kinds = {
      {"line echo", &echo, nullptr, {}},
      {"headless: protocol path (unknown operation)", &headless, "Identity", {}},
      {"headless: identity", &headless, "identity", {}},
      {"X11: protocol path (unknown operation)", &x11, "Identity", {}},
      {"X11: identity", &x11, "identity", {}},
  };
  long index = 1;
  for (auto& kind : kinds) {
    kind.micros.reserve(static_cast<std::size_t>(rounds));
    for (int i = 0; i < warmUpRounds; ++i) {
      if (!roundTrip(kind, index++, false)) return std::fprintf(stderr, "bad answer\n"), 1;
    }
  }
  for (int done = 0; done < rounds; done += blockRounds) {
    for (auto& kind : kinds) {
      for (int i = 0; i < blockRounds; ++i) {
        if (!roundTrip(kind, index++, true)) {
          std::fprintf(stderr, "%s: bad answer\n", kind.name);
          return 1;
        }
      }
    }
  }
  for (auto* process : {&echo, &headless, &x11}) process->closeInput();
  for (auto* process : {&echo, &headless, &x11}) process->wait();

  for (auto& kind : kinds) std::sort(kind.micros.begin(), kind.micros.end());
  const double echoMedian = at(kinds[0].micros, 0.5);
  const double echoP99 = at(kinds[0].micros, 0.99);
  std::printf("round trips, one request at a time, %d per kind, interleaved in blocks of %d\n",
              rounds, blockRounds);
  for (const auto& kind : kinds) {
    const double median = at(kind.micros, 0.5);
    const double p99 = at(kind.micros, 0.99);
    std::printf("  %-44s median %7.1f us (%.2fx echo)   p99 %7.1f us (%.2fx echo)\n", kind.name,
                median, median / echoMedian, p99, p99 / echoP99);
  }
  return 0;
}
