#include "core/async_wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

namespace velmora {
namespace {

// A virtual clock that advances by a fixed step on every read, and counts the reads.
class SteppingClock final : public platform::Clock {
 public:
  explicit SteppingClock(double step) : step_(step) {}
  double systemUptime() override { return step_ * static_cast<double>(reads_++); }
  void sleepFor(std::chrono::microseconds) override {}
  bool waitFor(std::counting_semaphore<>& semaphore, std::chrono::microseconds slice) override {
    return semaphore.try_acquire_for(slice);
  }
  int reads() const { return reads_; }

 private:
  double step_;
  std::atomic<int> reads_{0};
};

using Start = std::function<void(AsyncCallback<int>)>;

HelperError errorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (HelperError error) {
    return error;
  }
  ADD_FAILURE() << "no HelperError raised";
  return HelperError::operationFailed;
}

TEST(AwaitAsync, ACompletionBeforeStartReturnsIsTakenAtTheFirstWait) {
  SteppingClock clock(0);
  RequestToken token;
  const int value = awaitAsync<int>(clock, token, 10, [](AsyncCallback<int> done) { done(7); });
  EXPECT_EQ(value, 7);
  EXPECT_EQ(clock.reads(), 1);  // only the deadline: the first wait was signalled at once
}

TEST(AwaitAsync, TheFirstCompletionWins) {
  SteppingClock clock(0);
  RequestToken token;
  const auto failure = std::make_exception_ptr(HelperError::secureInputActive);
  EXPECT_EQ(awaitAsync<int>(clock, token, 10,
                            [&](AsyncCallback<int> done) {
                              done(1);
                              done(failure);
                            }),
            1);
  EXPECT_EQ(errorOf([&] {
              awaitAsync<int>(clock, token, 10, [&](AsyncCallback<int> done) {
                done(failure);
                done(2);
              });
            }),
            HelperError::secureInputActive);
}

TEST(AwaitAsync, PlatformErrorsPassThroughUnchanged) {
  SteppingClock clock(0);
  RequestToken token;
  EXPECT_THROW(awaitAsync<int>(clock, token, 10,
                               [](AsyncCallback<int> done) {
                                 done(std::make_exception_ptr(std::runtime_error("platform")));
                               }),
               std::runtime_error);
}

TEST(AwaitAsync, CancellationEndsAWaitThatNeverCompletes) {
  SteppingClock clock(0);  // time stands still: only the cancellation can end the wait
  RequestToken token;
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    token.cancel();
  });
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(errorOf([&] { awaitAsync<int>(clock, token, 10, [](AsyncCallback<int>) {}); }),
            HelperError::canceled);
  canceller.join();
  // Generous bound: catches a wait that ignores the token, not a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
}

TEST(AwaitAsync, TimesOutAtTheEndOfTheSliceThatPassesTheDeadline) {
  SteppingClock clock(1.0);  // each slice "takes" a second
  RequestToken token;
  EXPECT_EQ(errorOf([&] { awaitAsync<int>(clock, token, 15, [](AsyncCallback<int>) {}); }),
            HelperError::operationFailed);
  EXPECT_EQ(clock.reads(), 16);  // the deadline, then one read per timed-out slice up to it
}

TEST(AwaitAsync, AnAlreadyCancelledTokenStillStartsTheCallOnce) {
  SteppingClock clock(0);
  RequestToken token;
  token.cancel();
  int starts = 0;
  EXPECT_EQ(errorOf([&] {
              awaitAsync<int>(clock, token, 10, [&](AsyncCallback<int> done) {
                ++starts;
                done(5);
              });
            }),
            HelperError::canceled);
  EXPECT_EQ(starts, 1);
}

TEST(AwaitAsync, ALateCompletionFromAnotherThreadLandsInTheAbandonedBox) {
  SteppingClock clock(1.0);
  RequestToken token;
  std::promise<void> timedOut;
  std::thread late;
  EXPECT_EQ(errorOf([&] {
              awaitAsync<int>(clock, token, 2, [&](AsyncCallback<int> done) {
                late = std::thread([done, waitFor = timedOut.get_future()]() mutable {
                  waitFor.wait();
                  done(9);
                });
              });
            }),
            HelperError::operationFailed);
  timedOut.set_value();
  late.join();  // the callback kept its box alive; nothing was left dangling
}

TEST(AwaitAsync, ACompletionFromAnotherThreadIsReturned) {
  SteppingClock clock(0);
  RequestToken token;
  std::thread worker;
  const int value = awaitAsync<int>(clock, token, 10, [&](AsyncCallback<int> done) {
    worker = std::thread([done] {
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
      done(3);
    });
  });
  worker.join();
  EXPECT_EQ(value, 3);
}

TEST(CompletionAdapter, MapsValueErrorAndNeither) {
  std::vector<std::string> seen;
  auto record = [&](AsyncResult<int> result) {
    if (result.index() == 0) {
      seen.push_back("value " + std::to_string(std::get<0>(result)));
      return;
    }
    try {
      std::rethrow_exception(std::get<1>(result));
    } catch (HelperError error) {
      seen.push_back(std::string(wireCode(error)));
    } catch (const std::exception& error) {
      seen.push_back(error.what());
    }
  };
  auto adapter = completionAdapter<int>(record);
  adapter(4, std::make_exception_ptr(std::runtime_error("ignored")));
  adapter(std::nullopt, std::make_exception_ptr(std::runtime_error("platform")));
  adapter(std::nullopt, nullptr);
  EXPECT_EQ(seen, (std::vector<std::string>{"value 4", "platform", "operation_failed"}));
}

}  // namespace
}  // namespace velmora
