#include "helper/stop_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace velmora {
namespace {

constexpr int stopSignals[] = {SIGTERM, SIGINT};

std::atomic<int> caughtSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "read and written in a signal handler");
int wakeFd = -1;  // set before the handlers are installed, never changed while they are

void restoreDefaultActions() {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (int signal : stopSignals) sigaction(signal, &action, nullptr);
}

// Only what is async-signal-safe: note the signal, wake the intake, and let the next stop
// signal take its default action, so a helper slow to stop can still be ended.
extern "C" void onStopSignal(int signal) {
  const int savedErrno = errno;
  int none = 0;
  caughtSignal.compare_exchange_strong(none, signal);
  restoreDefaultActions();
  const char byte = 1;
  [[maybe_unused]] const auto written = ::write(wakeFd, &byte, 1);
  errno = savedErrno;
}

}  // namespace

StopSignals::StopSignals() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  read_ = fds[0];
  write_ = fds[1];
  wakeFd = write_;
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  for (int signal : stopSignals) sigaddset(&action.sa_mask, signal);
  // Interrupted reads and writes elsewhere carry on; the intake's wait sees the pipe.
  action.sa_flags = SA_RESTART;
  for (int signal : stopSignals) sigaction(signal, &action, nullptr);
}

StopSignals::~StopSignals() {
  if (read_ < 0) return;
  restoreDefaultActions();
  ::close(read_);
  ::close(write_);
}

int StopSignals::caught() const { return caughtSignal.load(); }

void StopSignals::endByCaughtSignal() const {
  const int signal = caughtSignal.load();
  if (signal == 0) return;
  restoreDefaultActions();
  ::raise(signal);
  ::_exit(128 + signal);  // not reached: the default action of both ends the process
}

}  // namespace velmora
