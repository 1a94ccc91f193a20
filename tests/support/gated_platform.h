// Wraps a platform so a test can hold the worker inside an operation: every "identity" request
// asks the process for its user id, and that call runs the test's hook first.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

#include "platform/platform.h"

namespace velmora::testing {

// A gate the worker waits at until the test opens it.
class Gate {
 public:
  void open() {
    {
      std::lock_guard guard(lock_);
      open_ = true;
    }
    changed_.notify_all();
  }
  void waitOpen() {
    std::unique_lock guard(lock_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(guard, [this] { return open_; });
  }
  // Blocks until n callers have arrived at the gate.
  void awaitArrivals(int n) {
    std::unique_lock guard(lock_);
    changed_.wait(guard, [&] { return waiting_ >= n; });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool open_ = false;
  int waiting_ = 0;
};

class GatedPlatform final : public platform::Platform, private platform::ProcessInfo {
 public:
  explicit GatedPlatform(platform::Platform& inner) : inner_(inner) {}

  // Runs before every effective-user-id read; may block, throw or cancel.
  std::function<void()> onUserIdRead;

  platform::Accessibility& accessibility() override { return inner_.accessibility(); }
  platform::WindowServer& windowServer() override { return inner_.windowServer(); }
  platform::Workspace& workspace() override { return inner_.workspace(); }
  platform::FileSystem& fileSystem() override { return inner_.fileSystem(); }
  platform::ScreenCapture& screenCapture() override { return inner_.screenCapture(); }
  platform::EventPosting& eventPosting() override { return inner_.eventPosting(); }
  platform::ProcessInfo& process() override { return *this; }
  platform::Clock& clock() override { return inner_.clock(); }

 private:
  std::uint32_t effectiveUserId() override {
    if (onUserIdRead) onUserIdRead();
    return inner_.process().effectiveUserId();
  }
  std::int32_t parentProcessId() override { return inner_.process().parentProcessId(); }

  platform::Platform& inner_;
};

}  // namespace velmora::testing
