// The only reader of standard input: validates each request line, handles "cancel", registers
// accepted requests and hands them to the worker queue.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/helper_runtime.h"
#include "core/line_reader.h"

namespace velmora {

// A request line that passed framing: its id and operation, and its args when they are an object.
struct DecodedRequest {
  std::string id;
  std::string operation;
  std::optional<nlohmann::json> args;
};

// Empty when the line is malformed (which ends the helper). The line must not be empty.
std::optional<DecodedRequest> decodeRequestLine(std::string_view line);

// Reads until the end of input or a malformed line, then cancels what is in flight, waits for
// the worker queue to drain and returns.
void intakeLoop(HelperRuntime& runtime, LineReader& reader);

}  // namespace velmora
