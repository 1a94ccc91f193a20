// The built helper under a long pipelined run with cancels: every request answered exactly once,
// and its memory flat once warmed up.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

#include "soak/soak_run.h"
#include "support/child_process.h"

namespace velmora::soak {
namespace {

long residentKiB(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      long value = 0;
      status >> value;
      return value;
    }
    status.ignore(4096, '\n');
  }
  return -1;
}

TEST(SoakBinary, HundredThousandPipelinedRequestsWithCancelsAreEachAnsweredOnceInFlatMemory) {
  testing::ChildProcess helper(testing::commandAsUser(VELMORA_HELPER_PATH, {}, 64999));
  ASSERT_EQ(helper.readLine(), R"({"ready":true})");

  std::map<std::size_t, long> resident;
  SoakPlan plan;
  plan.checkpoints = {10000, 100000};
  plan.onCheckpoint = [&](std::size_t answered) { resident[answered] = residentKiB(helper.pid()); };
  const auto outcome = runSoak(plan, {[&](const std::string& bytes) { return helper.write(bytes); },
                                      [&] { return helper.readLine(std::chrono::seconds(60)); },
                                      [&] { helper.closeInput(); }});

  EXPECT_TRUE(outcome.faults.empty()) << ::testing::PrintToString(outcome.faults);
  EXPECT_EQ(outcome.answered, outcome.accepted);
  EXPECT_EQ(outcome.accepted, plan.requests);
  const auto exit = helper.wait(std::chrono::seconds(60));
  EXPECT_TRUE(exit.exited);
  EXPECT_EQ(exit.status, 0);

  ASSERT_GT(resident[10000], 0);
  ASSERT_GT(resident[100000], 0);
  std::printf(
      "soak: %zu requests, %zu cancels sent, %zu answered canceled; resident %ld KiB after "
      "10000, %ld KiB after 100000\n",
      outcome.accepted, outcome.cancelsSent, outcome.canceledAnswers, resident[10000],
      resident[100000]);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // Sanitizer runtimes keep freed memory in quarantine; the figure means something only without.
  EXPECT_LE(resident[100000], resident[10000] + resident[10000] / 10);
#endif
}

}  // namespace
}  // namespace velmora::soak
