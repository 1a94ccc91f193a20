#include "ctl/link/helper_link.h"

#include <chrono>
#include <string>

#include "ctl/link/exit_status.h"
#include "ctl/link/wire_codec.h"

namespace velmora::ctl {
namespace {

using nlohmann::json;

// After a cancel, how long the request may take to reach its next cancellation point.
constexpr int cancelGraceMs = 5000;
constexpr int tickMs = 1000;

// What a call that found the helper stopped by velmora-ctl tells its caller: how it was stopped
// (its input closed, then SIGTERM, SIGKILL only after both) and what to do next.
std::string stoppedByUs(HelperChild::Ending ending) {
  return "; velmora-ctl stopped that helper (" + HelperChild::describe(ending) +
         "), and a fresh one serves the next call. The request may have been partly done: look "
         "at the desktop again (a screenshot, list_windows) before repeating it";
}

}  // namespace

HelperLink::HelperLink(std::string helperPath, int timeoutMs)
    : helperPath_(std::move(helperPath)), timeoutMs_(timeoutMs) {}

HelperLink::~HelperLink() { stop(); }

void HelperLink::start() {
  auto child = std::make_unique<HelperChild>(helperPath_, std::vector<std::string>{});
  std::string line;
  const auto read = child->readLine(line, timeoutMs_);
  if (read != HelperChild::Read::line) {
    child->closeInput();
    throw HelperUnavailable(read == HelperChild::Read::timeout
                                ? "the helper did not get ready in time"
                                : "the helper ended before it was ready (exit status " +
                                      std::to_string(child->wait()) + ")");
  }
  const json packet = json::parse(line, nullptr, false);
  if (packet != json{{"ready", true}}) {
    throw HelperUnavailable("the helper's first line is not its ready packet");
  }
  std::lock_guard guard(lock_);
  child_ = std::move(child);
}

Answer HelperLink::call(const std::string& operation, const json& args,
                        const std::atomic<bool>& cancelled, int extraMs,
                        const std::function<void(int)>& tick) {
  if (cancelled) throw CallCancelled();
  const std::string id = newRequestId();
  // A helper that ended while idle (killed, crashed) is noticed here and replaced before the
  // request goes out; one that ends while the request is written never read it, so a fresh one
  // gets it once more.
  for (int attempt = 0;; ++attempt) {
    if (child_ && child_->hasEnded()) discard();
    if (!child_) {
      try {
        start();
      } catch (const CtlFailure& failure) {
        throw HelperUnavailable(failure.what());
      }
    }
    std::unique_ptr<HelperChild> gone;  // ended outside the lock
    {
      std::lock_guard guard(lock_);
      // Checked under the lock the canceller takes: a cancel either sees this request in flight
      // or is seen here.
      if (cancelled) throw CallCancelled();
      inFlight_ = id;
      if (child_->send(requestLine(id, operation, args))) break;
      inFlight_.clear();
      gone = std::move(child_);
    }
    if (attempt == 1) {
      throw HelperUnavailable("the helper stopped reading its input, twice in a row", true);
    }
  }
  const auto forget = [&] {
    std::lock_guard guard(lock_);
    inFlight_.clear();
  };
  // The helper is of no further use; a fresh one serves the next call.
  const auto lost = [&](const std::string& why, bool ended) {
    forget();
    std::unique_ptr<HelperChild> gone;
    {
      std::lock_guard guard(lock_);
      gone = std::move(child_);
    }
    if (!ended) throw HelperUnavailable(why + stoppedByUs(gone->stop()), true);
    gone->closeInput();
    throw HelperUnavailable(why + " (exit status " + std::to_string(gone->wait()) + ")");
  };

  using Clock = std::chrono::steady_clock;
  const auto started = Clock::now();
  auto deadline = started + std::chrono::milliseconds(timeoutMs_ + extraMs);
  bool timedOut = false;
  for (;;) {
    const auto now = Clock::now();
    if (now >= deadline) {
      if (timedOut) {
        // Not even a cancel got an answer: the helper is stuck; a fresh one serves the next call.
        forget();
        std::unique_ptr<HelperChild> stuck;
        {
          std::lock_guard guard(lock_);
          stuck = std::move(child_);
        }
        const auto ending = stuck->stop();
        throw HelperUnavailable(operation + ": the helper gave no answer within " +
                                    std::to_string((timeoutMs_ + extraMs + cancelGraceMs) / 1000) +
                                    " seconds, even after a cancel" + stoppedByUs(ending),
                                true);
      }
      timedOut = true;
      cancelInFlight();
      deadline = now + std::chrono::milliseconds(cancelGraceMs);
    }
    int wait = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count());
    if (tick) wait = std::min(wait, tickMs);
    std::string line;
    switch (child_->readLine(line, wait)) {
      case HelperChild::Read::line: {
        const json packet = json::parse(line, nullptr, false);
        if (!packet.is_object() || packet.value("id", json()) != id) break;
        forget();
        if (cancelled) throw CallCancelled();
        Answer answer;
        answer.ok = packet.value("ok", json()) == true;
        if (answer.ok) {
          answer.result = packet.value("result", json());
        } else {
          const json error = packet.value("error", json());
          answer.error = error.is_string() ? error.get<std::string>() : "operation_failed";
          if (timedOut && answer.error == "canceled") {
            throw HelperUnavailable(operation + ": no answer within " +
                                    std::to_string((timeoutMs_ + extraMs) / 1000) +
                                    " seconds; it was cancelled");
          }
        }
        return answer;
      }
      case HelperChild::Read::timeout:
        if (tick && !timedOut) {
          tick(static_cast<int>(
              std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started)
                  .count()));
        }
        break;
      case HelperChild::Read::tooLong:
        lost("the helper wrote an overlong line", false);
        break;
      case HelperChild::Read::ended:
        lost("the helper ended while answering " + operation, true);
        break;
    }
  }
}

void HelperLink::discard() {
  std::unique_ptr<HelperChild> gone;
  {
    std::lock_guard guard(lock_);
    gone = std::move(child_);
  }
  gone->closeInput();
  gone->wait();
}

void HelperLink::cancelInFlight() {
  std::lock_guard guard(lock_);
  if (child_ && !inFlight_.empty()) child_->send(cancelLine(inFlight_));
}

void HelperLink::stop() {
  std::unique_ptr<HelperChild> child;
  {
    std::lock_guard guard(lock_);
    child = std::move(child_);
  }
  if (!child) return;
  child->stop();
}

}  // namespace velmora::ctl
