// The helper behind the MCP server: started on first use, asked one request at a time by the
// worker, and cancellable from the reading thread while a request runs.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "ctl/link/helper_child.h"
#include "ctl/link/helper_session.h"

namespace velmora::ctl {

// The call was cancelled (its flag was set); whatever the helper answered is dropped.
struct CallCancelled : std::runtime_error {
  CallCancelled() : std::runtime_error("cancelled") {}
};
// The helper could not be reached: not started, ended, or no answer. The text says which.
struct HelperUnavailable : std::runtime_error {
  explicit HelperUnavailable(const std::string& why, bool explained = false)
      : std::runtime_error(why), explained(explained) {}
  bool explained;  // the text already says what becomes of the helper and what to do
};

class HelperLink {
 public:
  HelperLink(std::string helperPath, int timeoutMs);
  ~HelperLink();
  HelperLink(const HelperLink&) = delete;
  HelperLink& operator=(const HelperLink&) = delete;

  // One request and its answer, on the worker thread. Waits up to the timeout plus extraMs, then
  // cancels the request; tick (when given) runs about once a second while it waits, with the
  // milliseconds waited. Throws CallCancelled once `cancelled` is set, HelperUnavailable when the
  // helper is not there to answer (it is started afresh on the next call).
  Answer call(const std::string& operation, const nlohmann::json& args,
              const std::atomic<bool>& cancelled, int extraMs = 0,
              const std::function<void(int)>& tick = {});
  // From any thread: sends "cancel" for the request in flight, if there is one.
  void cancelInFlight();
  // Ends the helper as HelperChild::stop() does: its input closed, then SIGTERM, SIGKILL last.
  void stop();

 private:
  void start();
  // Reaps a child that has ended and forgets it.
  void discard();

  const std::string helperPath_;
  const int timeoutMs_;
  std::mutex lock_;  // the child's input and the id in flight
  std::unique_ptr<HelperChild> child_;
  std::string inFlight_;
};

}  // namespace velmora::ctl
