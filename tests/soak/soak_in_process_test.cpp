// The helper in-process on the scripted desktop under a long pipelined run with cancels, so the
// sanitizers see every thread of it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "soak/soak_run.h"
#include "support/helper_session.h"
#include "support/scripted_desktop.h"

namespace velmora::soak {
namespace {

TEST(SoakInProcess, PipelinedRequestsWithCancelsAreEachAnsweredOnce) {
  testing::ScriptedDesktop desktop;
  desktop.permissions = {true, true};
  desktop.uid = 501;
  // Now and then a slow desktop call, so requests queue up behind it and cancels find them there.
  desktop.onCall = [calls = 0](const std::string&) mutable {
    if (++calls % 400 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  };
  testing::HelperSession session(desktop);
  ASSERT_EQ(session.nextLine(), R"({"ready":true})");

  SoakPlan plan;
  plan.requests = 100000;
  const auto outcome = runSoak(plan, {[&](const std::string& bytes) {
                                        session.sendRaw(bytes);
                                        return true;
                                      },
                                      [&] { return session.nextLine(std::chrono::seconds(60)); },
                                      [&] { session.closeInput(); }});
  EXPECT_TRUE(outcome.faults.empty()) << ::testing::PrintToString(outcome.faults);
  EXPECT_EQ(outcome.answered, outcome.accepted);
  EXPECT_EQ(session.wait(), 0);
  EXPECT_GT(outcome.canceledAnswers, 0u);
  std::printf("soak in process: %zu requests, %zu cancels sent, %zu answered canceled\n",
              outcome.accepted, outcome.cancelsSent, outcome.canceledAnswers);
}

}  // namespace
}  // namespace velmora::soak
