// The helper's main logic, independent of where its platform and its streams come from.
#pragma once

#include <string>
#include <vector>

#include "core/helper_runtime.h"
#include "platform/platform.h"

namespace velmora {

struct HelperIo {
  int input = 0;
  int output = 1;
  int error = 2;
  // Readable when the helper is to stop as at the end of its input; -1 for none.
  int stop = -1;
};

inline constexpr const char* invalidArgsMessage = "velmora_macos_desktop_invalid_args\n";

// Runs the helper with the given arguments (without the program name) and returns the process's
// exit status: 0 after the self-check or after shutdown, 2 for a refused command line. All
// threads it started have finished when it returns. The limits are the product's own unless a
// test lowers them.
int runHelper(platform::Platform& platform, const std::vector<std::string>& cliArgs, HelperIo io,
              IntakeLimits limits = {});

// Writes the self-check packet.
void runSelfCheck(platform::Platform& platform, int outputFd);

}  // namespace velmora
