// SIGTERM and SIGINT as a request to stop: the helper then ends as it does at the end of its
// input (what is in flight cancelled and answered, the desktop given back what it borrowed) and
// the process ends by the signal, as its sender expects. A second signal ends it at once.
#pragma once

#include <csignal>

namespace velmora {

class StopSignals {
 public:
  // Installs the handlers; one instance per process, for its whole life (the handlers write to
  // its pipe). If the pipe cannot be made the signals keep their default action.
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Readable once a stop signal has arrived; -1 without one to wait on.
  int fd() const { return read_; }
  // The signal that asked to stop; 0 when none came.
  int caught() const;
  // Ends the process by the signal caught (its default action is in place again); returns
  // only when none was caught.
  void endByCaughtSignal() const;

 private:
  int read_ = -1;
  int write_ = -1;
};

}  // namespace velmora
