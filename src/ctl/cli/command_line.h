// Splitting a subcommand's arguments into options, flags and positional arguments.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velmora::ctl {

struct OptionSpec {
  std::vector<std::string> withValue;  // "--limit", "-o", ...
  std::vector<std::string> flags;      // "--double", ...
};

struct ParsedOptions {
  std::vector<std::string> positionals;
  std::map<std::string, std::vector<std::string>> values;
  std::set<std::string> flags;

  bool has(const std::string& name) const { return flags.count(name) || values.count(name); }
  // The last value given for name.
  std::optional<std::string> value(const std::string& name) const;
  const std::vector<std::string>& all(const std::string& name) const;
};

// "--name value", "--name=value", flags; "--" ends the options; "-12" and "-0.5" are positional.
// Throws CtlFailure (exitUsage) for an unknown option or a missing value.
ParsedOptions parseOptions(const std::vector<std::string>& args, const OptionSpec& spec);

}  // namespace velmora::ctl
