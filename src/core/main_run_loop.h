// Where the main thread parks while the helper serves: it runs any job a backend posts for the
// main thread, until the helper stops it with the process's exit status.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

namespace velmora {

class MainRunLoop {
 public:
  void post(std::function<void()> job);
  void stop(int status);
  // Returns the status given to stop().
  int run();

 private:
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::optional<int> status_;
};

}  // namespace velmora
