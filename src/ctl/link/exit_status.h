// velmora-ctl's exit statuses, and the failure that carries one up to main.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace velmora::ctl {

enum ExitStatus : int {
  exitOk = 0,
  exitNegative = 1,   // answered, but no: focus false, launch refused, observe null, no identity
  exitUsage = 2,      // our own command line is wrong
  exitHelper = 3,     // the helper could not be started, never got ready, died or spoke nonsense
  exitNotFound = 4,   // the window, display or application named is not there
  exitFile = 5,       // an output or input file could not be written or read
  exitTimeout = 6,    // no answer within --timeout (the request was cancelled)
  exitCanceled = 10,  // the wire codes, in their declaration order
  exitAccessibility = 11,
  exitScreenRecording = 12,
  exitSecureInput = 13,
  exitInvalidRequest = 14,
  exitOperationFailed = 15,
};

// The status for an error packet's code; an unknown code counts as operation_failed.
int exitStatusForWireCode(std::string_view code);

struct CtlFailure : std::runtime_error {
  CtlFailure(int status, const std::string& message)
      : std::runtime_error(message), status(status) {}
  int status;
};

}  // namespace velmora::ctl
