#include "platform/linux/login_session.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>

namespace velmora::platform::linux_os {
namespace {

// A monitor whose change is a byte written into its pipe.
class PipeMonitor final : public LoginChangeMonitor {
 public:
  PipeMonitor() {
    if (::pipe(ends_.data()) != 0) ends_ = {-1, -1};
  }
  ~PipeMonitor() override {
    for (const int fd : ends_) ::close(fd);
  }
  std::span<const int> descriptors() const override { return {ends_.data(), 1}; }
  void change() const { ASSERT_EQ(::write(ends_[1], "x", 1), 1); }

 private:
  std::array<int, 2> ends_{};
};

// The login manager's state as the memo reads it, and the monitors it opens.
struct LoginState {
  std::int64_t userId = 1000;
  int reads = 0;
  int opened = 0;
  bool monitorAvailable = true;
  PipeMonitor* monitor = nullptr;  // the one opened last
  bool changeWhileRead = false;

  LoginSessionMemo memo() {
    return LoginSessionMemo(
        [this]() -> std::optional<SessionDictionary> {
          ++reads;
          const std::int64_t seen = userId;
          if (changeWhileRead) {
            changeWhileRead = false;
            ++userId;
            if (monitor != nullptr) monitor->change();
          }
          return SessionDictionary{seen, true};
        },
        [this]() -> std::unique_ptr<LoginChangeMonitor> {
          if (!monitorAvailable) return nullptr;
          ++opened;
          auto fresh = std::make_unique<PipeMonitor>();
          monitor = fresh.get();
          return fresh;
        });
  }
};

TEST(LoginSessionMemo, KeepsTheReadingOnlyUntilTheMonitorSeesAChange) {
  LoginState state;
  auto memo = state.memo();
  EXPECT_EQ(memo.current()->userId, 1000);
  EXPECT_EQ(memo.current()->userId, 1000);
  EXPECT_EQ(state.reads, 1);

  state.userId = 1001;
  state.monitor->change();
  EXPECT_EQ(memo.current()->userId, 1001);
  EXPECT_EQ(state.reads, 2);
  // Watched afresh: the pipe that told the change is let go, a new one watches on.
  EXPECT_EQ(state.opened, 2);
  EXPECT_EQ(memo.current()->userId, 1001);
  EXPECT_EQ(state.reads, 2);
  state.userId = 1002;
  state.monitor->change();
  EXPECT_EQ(memo.current()->userId, 1002);
}

// The monitor must be watching before the reading is taken, or a change made meanwhile is lost.
TEST(LoginSessionMemo, AChangeWhileReadingShowsAtTheNextAsk) {
  LoginState state;
  auto memo = state.memo();
  state.changeWhileRead = true;
  EXPECT_EQ(memo.current()->userId, 1000);
  EXPECT_EQ(memo.current()->userId, 1001);
  EXPECT_EQ(state.reads, 2);
}

TEST(LoginSessionMemo, WithoutAMonitorEveryAskReads) {
  LoginState state;
  state.monitorAvailable = false;
  auto memo = state.memo();
  for (int i = 1; i <= 3; ++i) {
    state.userId = 1000 + i;
    EXPECT_EQ(memo.current()->userId, 1000 + i);
    EXPECT_EQ(state.reads, i);
  }
}

}  // namespace
}  // namespace velmora::platform::linux_os
