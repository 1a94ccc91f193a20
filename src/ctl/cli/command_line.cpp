#include "ctl/cli/command_line.h"

#include <algorithm>
#include <cctype>

#include "ctl/link/exit_status.h"

namespace velmora::ctl {
namespace {

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool looksNumeric(const std::string& arg) {
  return arg.size() > 1 && arg[0] == '-' &&
         (std::isdigit(static_cast<unsigned char>(arg[1])) || arg[1] == '.');
}

}  // namespace

std::optional<std::string> ParsedOptions::value(const std::string& name) const {
  const auto it = values.find(name);
  if (it == values.end() || it->second.empty()) return std::nullopt;
  return it->second.back();
}

const std::vector<std::string>& ParsedOptions::all(const std::string& name) const {
  static const std::vector<std::string> none;
  const auto it = values.find(name);
  return it == values.end() ? none : it->second;
}

ParsedOptions parseOptions(const std::vector<std::string>& args, const OptionSpec& spec) {
  ParsedOptions parsed;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      parsed.positionals.insert(parsed.positionals.end(), args.begin() + i + 1, args.end());
      break;
    }
    if (arg.size() < 2 || arg[0] != '-' || looksNumeric(arg)) {
      parsed.positionals.push_back(arg);
      continue;
    }
    std::string name = arg;
    std::optional<std::string> inlineValue;
    if (const auto eq = arg.find('='); eq != std::string::npos && arg.rfind("--", 0) == 0) {
      name = arg.substr(0, eq);
      inlineValue = arg.substr(eq + 1);
    }
    if (contains(spec.withValue, name)) {
      if (!inlineValue) {
        if (i + 1 >= args.size()) throw CtlFailure(exitUsage, name + " needs a value");
        inlineValue = args[++i];
      }
      parsed.values[name].push_back(*inlineValue);
    } else if (contains(spec.flags, name) && !inlineValue) {
      parsed.flags.insert(name);
    } else {
      throw CtlFailure(exitUsage, "unknown option " + arg);
    }
  }
  return parsed;
}

}  // namespace velmora::ctl
