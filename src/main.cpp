// Entry point: picks the platform backend and runs the helper on the standard streams.
#include <unistd.h>

#include <string>
#include <vector>

#include "helper/helper.h"
#include "platform/headless/headless_platform.h"

int main(int argc, char** argv) {
  std::vector<std::string> cliArgs(argv + (argc > 0 ? 1 : 0), argv + argc);
  velmora::platform::headless::HeadlessPlatform platform;
  const int status = velmora::runHelper(platform, cliArgs, velmora::HelperIo{});
  // Every packet is out and every helper thread has finished; skip static destructors.
  ::_exit(status);
}
