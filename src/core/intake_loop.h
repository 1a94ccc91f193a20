// The only reader of standard input: validates each request line, handles "cancel", registers
// accepted requests and hands them to the worker queue.
#pragma once

#include "core/helper_runtime.h"
#include "core/line_reader.h"
#include "core/request_line.h"

namespace velmora {

// Reads until the end of input or a malformed line, then cancels what is in flight, waits for
// the worker queue to drain and returns.
void intakeLoop(HelperRuntime& runtime, LineReader& reader);

}  // namespace velmora
