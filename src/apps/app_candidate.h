// What a catalogue of installed applications knows of one entry, before the deny policy has
// looked at it.
#pragma once

#include <optional>
#include <string>

namespace velmora {

struct AppCandidate {
  std::string path;                           // the entry as found, e.g. a bundle folder
  std::string target;                         // absolute path of its main executable
  std::string identifier;                     // untrimmed
  std::string rawName;                        // the chosen display-name source, untrimmed
  std::optional<std::string> rawPublisher{};  // untrimmed; empty when absent or not text
};

}  // namespace velmora
