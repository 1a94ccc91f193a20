// Blocking waits for asynchronous platform calls, with a deadline and cancellation.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <variant>

#include "core/helper_error.h"
#include "core/request_token.h"
#include "platform/platform.h"

namespace velmora {

inline constexpr int waitSliceMs = 25;

// The outcome of an asynchronous call: a value, or the error it failed with.
template <class T>
using AsyncResult = std::variant<T, std::exception_ptr>;

template <class T>
using AsyncCallback = std::function<void(AsyncResult<T>)>;

// One-shot result box: the first completion wins, later ones are ignored.
template <class T>
class AsyncBox {
 public:
  void complete(AsyncResult<T> result) {
    {
      std::lock_guard guard(lock_);
      if (outcome_) return;
      outcome_.emplace(std::move(result));
    }
    // Signalled after the lock is released, so the waiter never blocks on it.
    semaphore_.release();
  }

  T value() {
    std::lock_guard guard(lock_);
    if (!outcome_) throw HelperError::operationFailed;
    if (auto* error = std::get_if<std::exception_ptr>(&*outcome_)) std::rethrow_exception(*error);
    return std::get<T>(*outcome_);
  }

  // True when signalled within the slice, as the clock measures it.
  bool waitFor(platform::Clock& clock, std::chrono::milliseconds slice) {
    return clock.waitFor(semaphore_, slice);
  }

 private:
  std::counting_semaphore<> semaphore_{0};
  std::mutex lock_;
  std::optional<AsyncResult<T>> outcome_;
};

// Turns a platform completion (optional value, optional error) into an AsyncCallback call:
// no value and no error is an operation failure.
template <class T>
platform::Completion<T> completionAdapter(AsyncCallback<T> callback) {
  return [callback = std::move(callback)](std::optional<T> value, std::exception_ptr error) {
    if (value) {
      callback(AsyncResult<T>(std::in_place_index<0>, std::move(*value)));
    } else if (error) {
      callback(AsyncResult<T>(std::in_place_index<1>, error));
    } else {
      callback(AsyncResult<T>(std::in_place_index<1>,
                              std::make_exception_ptr(HelperError::operationFailed)));
    }
  };
}

// Starts the call once (even for an already cancelled token) and waits in short slices, so a
// cancellation is noticed within one slice whether or not the call ever completes. The slices
// pass on the given clock, and the deadline is this call's own. The call is
// not stopped by a timeout or a cancellation; its late result lands in the abandoned box.
template <class T>
T awaitAsync(platform::Clock& clock, const RequestToken& token, double timeoutSeconds,
             const std::function<void(AsyncCallback<T>)>& start) {
  auto box = std::make_shared<AsyncBox<T>>();
  const double deadline = clock.systemUptime() + timeoutSeconds;
  start([box](AsyncResult<T> result) { box->complete(std::move(result)); });
  for (;;) {
    const bool signalled = box->waitFor(clock, std::chrono::milliseconds(waitSliceMs));
    const bool canceled = token.isCanceled();
    if (canceled) throw HelperError::canceled;
    if (signalled) return box->value();
    if (clock.systemUptime() >= deadline) throw HelperError::operationFailed;
  }
}

}  // namespace velmora
