// The lines a bench server prints for the driver: what happened and when, on CLOCK_MONOTONIC,
// which the driver's time.monotonic_ns() reads too.
#pragma once

#include <time.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string_view>

inline long long monotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
}

inline std::atomic<int> g_disconnects{0};

// event is one word; detail may be empty.
inline void logEvent(const char* event, const char* detail = "") {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  if (std::string_view(event) == "disconnect") ++g_disconnects;
  std::printf("%s mono_ns=%lld disconnects=%d %s\n", event, monotonicNs(), g_disconnects.load(),
              detail);
  std::fflush(stdout);
}
