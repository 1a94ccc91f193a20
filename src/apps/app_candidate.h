// What a catalogue of installed applications knows of one entry, before the deny policy has
// looked at it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velmora {

// How an entry with a command line of its own is started: no shell, this argument vector
// (argv[0] first) run as the entry's target, in the working directory when one is set.
struct AppLaunchCommand {
  std::vector<std::string> arguments;
  std::optional<std::string> workingDirectory{};
  friend bool operator==(const AppLaunchCommand&, const AppLaunchCommand&) = default;
};

struct AppCandidate {
  std::string path;                           // the entry as found, e.g. a bundle folder
  std::string target;                         // absolute path of its main executable
  std::string identifier;                     // untrimmed
  std::string rawName;                        // the chosen display-name source, untrimmed
  std::optional<std::string> rawPublisher{};  // untrimmed; empty when absent or not text
  std::optional<AppLaunchCommand> command{};  // empty for a bundle, started by its own rules
};

}  // namespace velmora
