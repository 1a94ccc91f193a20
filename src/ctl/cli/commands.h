// The subcommands: one per operation, and the convenience forms built on "input".
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ctl/cli/command_line.h"
#include "ctl/link/helper_session.h"

namespace velmora::ctl {

struct Context {
  std::string helperPath;
  int timeoutMs = 60000;
  bool json = false;
  std::ostream& out;
  std::ostream& err;
  std::unique_ptr<HelperSession> session;

  // The helper in service mode, started on first use.
  HelperSession& helper();
};

struct Command {
  std::string name;
  std::string summary;
  std::string usage;  // synopsis lines and the options, for --help
  OptionSpec options;
  int (*run)(Context&, const ParsedOptions&);
};

const std::vector<Command>& commands();
const Command* findCommand(const std::string& name);

}  // namespace velmora::ctl
