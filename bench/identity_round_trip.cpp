// Round trip of one "identity" request through the built binary: from the request line written
// to the answer line read. Prints the median and the 99th percentile.
// Usage: bench_identity_round_trip [rounds] [operation]; an unknown operation name (say
// "Identity") measures the protocol path alone, without any platform call.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/base64_encode.h"
#include "support/child_process.h"

namespace {}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 20000;
  const std::string operation = argc > 2 ? argv[2] : "identity";
  // As an ordinary user, so the request takes the full identity path rather than root's null.
  velmora::testing::ChildProcess helper(
      velmora::testing::commandAsUser(VELMORA_HELPER_PATH, {}, 64999));
  if (helper.readLine() != std::string(R"({"ready":true})")) {
    std::fprintf(stderr, "no ready packet\n");
    return 1;
  }
  std::vector<double> micros;
  micros.reserve(rounds);
  for (int i = 0; i < rounds + 200; ++i) {
    char id[40];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
    const std::string line =
        velmora::testing::base64Encode(std::string(R"({"id":")") + id + R"(","operation":")" +
                                       operation + R"(","args":{}})") +
        "\n";
    const auto began = std::chrono::steady_clock::now();
    helper.write(line);
    const auto answer = helper.readLine();
    const auto took = std::chrono::steady_clock::now() - began;
    if (!answer || answer->find(id) == std::string::npos) {
      std::fprintf(stderr, "bad answer\n");
      return 1;
    }
    if (i >= 200) micros.push_back(std::chrono::duration<double, std::micro>(took).count());
  }
  helper.closeInput();
  helper.wait();
  std::sort(micros.begin(), micros.end());
  const auto at = [&](double q) {
    return micros[static_cast<std::size_t>(q * (micros.size() - 1))];
  };
  std::printf(
      "identity round trip over %d requests: median %.1f us, p90 %.1f us, p99 %.1f us, max %.1f "
      "us\n",
      rounds, at(0.5), at(0.9), at(0.99), micros.back());
  return 0;
}
