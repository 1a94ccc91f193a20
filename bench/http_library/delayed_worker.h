// One worker thread that runs tasks at their due time, standing in for the thread a tool call
// finishes on. It sleeps without a timeout when it has nothing queued, so an idle server stays
// idle.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

class DelayedWorker {
 public:
  using Clock = std::chrono::steady_clock;

  DelayedWorker() : thread_([this](std::stop_token stop) { run(stop); }) {}
  ~DelayedWorker() {
    thread_.request_stop();
    wake_.notify_all();
  }
  DelayedWorker(const DelayedWorker&) = delete;
  DelayedWorker& operator=(const DelayedWorker&) = delete;

  void after(std::chrono::milliseconds delay, std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      tasks_.emplace(Clock::now() + delay, std::move(task));
    }
    wake_.notify_all();
  }

 private:
  void run(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
      if (tasks_.empty()) {
        wake_.wait(lock, stop, [this] { return !tasks_.empty(); });
        continue;
      }
      auto due = tasks_.begin()->first;
      if (Clock::now() < due) {
        wake_.wait_until(lock, stop, due, [this, due] { return tasks_.begin()->first < due; });
        continue;
      }
      auto task = std::move(tasks_.begin()->second);
      tasks_.erase(tasks_.begin());
      lock.unlock();
      task();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::multimap<Clock::time_point, std::function<void()>> tasks_;
  std::jthread thread_;  // last, so it starts after the members it uses
};
