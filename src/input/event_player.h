// Plays a checked input script into the desktop, one event at a time under the safety guards,
// and releases whatever the script still holds on every way out.
#pragma once

#include <cstddef>

#include "core/request_token.h"
#include "input/input_guards.h"
#include "input/input_script.h"
#include "platform/platform.h"

namespace velmora {

// Posts every event of the script and runs the final guard; returns the number of events.
// Raises what the guards raise, invalidRequest for a move outside the rectangle, and
// operationFailed when the pointer cannot be read or an event cannot be posted.
std::size_t playInputScript(platform::Platform& platform, const InputScript& script,
                            const RequestToken& token);

}  // namespace velmora
