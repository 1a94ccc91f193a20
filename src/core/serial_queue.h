// A FIFO queue served by one thread of its own: jobs run one at a time, in submission order.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace velmora {

class SerialQueue {
 public:
  // With a spin, the thread that ran out of jobs keeps looking for the next one for that long
  // before it sleeps: a job submitted meanwhile starts without a wake-up through the kernel. An
  // idle queue always ends up asleep. whenDrained, when given, runs on the queue's thread once
  // it has run jobs and then none came for quietBeforeDrain (a burst of jobs keeps what it would
  // give back); then the queue sleeps until the next job, with no timer left.
  explicit SerialQueue(std::string label,
                       std::chrono::microseconds spinBeforeSleep = std::chrono::microseconds(0),
                       std::function<void()> whenDrained = {},
                       std::chrono::milliseconds quietBeforeDrain = std::chrono::milliseconds(0));
  // Runs what is still queued, then joins the thread.
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  const std::string& label() const { return label_; }

  // Wakes the queue's thread only when it sleeps.
  void async(std::function<void()> job);
  // Runs job on the queue and returns once it, and everything submitted before it, has finished.
  void sync(const std::function<void()>& job);

 private:
  void serve();
  void spinForWork() const;

  std::string label_;
  std::chrono::microseconds spinBeforeSleep_;
  std::function<void()> whenDrained_;
  std::chrono::milliseconds quietBeforeDrain_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  // jobs_.size(), for the spin to watch without taking the lock.
  std::atomic<std::size_t> queuedJobs_{0};
  bool sleeping_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace velmora
