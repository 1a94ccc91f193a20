// A long randomised run of pipelined requests with cancels, shared by the soak tests of the built
// binary and of the helper in-process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmora::soak {

struct SoakPlan {
  std::size_t requests = 100000;
  std::size_t burst = 64;  // requests written back to back before the host reads again
  std::uint32_t seed = 1;
  // The operations drawn at random; each gets plausible and implausible arguments.
  std::vector<std::string> operations{"identity", "displays", "apps",    "launch", "list",
                                      "observe",  "focus",    "capture", "input",  "nonsense"};
  // Called when this many requests have been answered (for memory readings), in order.
  std::vector<std::size_t> checkpoints{};
  std::function<void(std::size_t answered)> onCheckpoint{};
};

struct SoakOutcome {
  std::size_t accepted = 0;
  std::size_t answered = 0;
  std::size_t canceledAnswers = 0;
  std::size_t cancelsSent = 0;
  std::vector<std::string> faults{};  // answered twice, never answered, unknown id, bad packet
};

// The host side of one helper: write a line (with its line feed), and read the next packet line
// (empty once the output ended or nothing came in time).
struct HostPipes {
  std::function<bool(const std::string& bytes)> write;
  std::function<std::optional<std::string>()> readLine;
  std::function<void()> closeInput;
};

// Writes the plan's requests in bursts from one thread while reading packets on another, then
// closes the input and reads to the end. Every accepted id must be answered exactly once.
SoakOutcome runSoak(const SoakPlan& plan, HostPipes pipes);

}  // namespace velmora::soak
