#include "ctl/ctl_runner.h"

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "support/child_process.h"
#include "support/shared_install.h"

namespace velmora::ctltest {
namespace {

using velmora::testing::SharedInstall;

std::string sharedCtl() {
  static std::mutex lock;
  static std::unique_ptr<SharedInstall> install;
  std::lock_guard guard(lock);
  if (!install)
    install = std::make_unique<SharedInstall>("velmora-ctl", VELMORA_CTL_PATH, VELMORA_HELPER_PATH);
  return install->ctl();
}

}  // namespace

CtlRun runCtl(const std::vector<std::string>& args, const CtlEnvironment& environment,
              const std::string& input) {
  std::vector<std::string> argv{"/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY"};
  if (environment.display) argv.push_back("DISPLAY=" + *environment.display);
  argv.insert(argv.end(), environment.variables.begin(), environment.variables.end());
  if (environment.uid && ::geteuid() == 0) {
    const std::string id = std::to_string(*environment.uid);
    argv.insert(argv.end(), {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups",
                             "--", sharedCtl()});
  } else {
    argv.push_back(VELMORA_CTL_PATH);
  }
  argv.insert(argv.end(), args.begin(), args.end());
  testing::ChildProcess child(argv);
  if (!input.empty()) child.write(input);
  child.closeInput();
  const auto exit = child.wait(std::chrono::seconds(60));
  CtlRun run;
  run.status = exit.exited ? exit.status : 128 + exit.status;
  run.out = child.remainingOutput();
  run.err = child.errorOutput();
  return run;
}

}  // namespace velmora::ctltest
