// A FIFO queue served by one thread of its own: jobs run one at a time, in submission order.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace velmora {

class SerialQueue {
 public:
  explicit SerialQueue(std::string label);
  // Runs what is still queued, then joins the thread.
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  const std::string& label() const { return label_; }

  void async(std::function<void()> job);
  // Runs job on the queue and returns once it, and everything submitted before it, has finished.
  void sync(const std::function<void()>& job);

 private:
  void serve();

  std::string label_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace velmora
