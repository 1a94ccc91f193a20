// The only reader of standard input: validates each request line, handles "cancel", registers
// accepted requests and hands them to the worker queue.
#pragma once

#include "core/helper_runtime.h"
#include "core/line_reader.h"
#include "core/request_line.h"

namespace velmora {

// Reads until the end of input, a malformed line or stopFd (when not negative) turning readable,
// then cancels what is in flight, waits for the worker queue to drain and returns.
void intakeLoop(HelperRuntime& runtime, LineReader& reader, int stopFd = -1);

}  // namespace velmora
