// What the MCP server and the tools behind it share: a call as the server hands it over, what a
// running tool may tell the client, and the runner interface the server drives. The server
// implements nothing here; it fills the reporter with its own senders.
#pragma once

#include <atomic>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ctl/mcp/tool_table.h"

namespace velmora::ctl {

enum class LogLevel { debug, info, notice, warning, error, critical, alert, emergency };
std::optional<LogLevel> logLevelNamed(std::string_view name);
// The level's name on the wire ("debug" ... "emergency").
const char* logLevelName(LogLevel level);

struct ToolCall {
  nlohmann::json id;             // the request's id
  std::string name;              // a tool of the table
  nlohmann::json arguments;      // already checked against its input schema
  nlohmann::json progressToken;  // null unless the caller asked for progress
  std::atomic<bool> cancelled{false};
  bool byClient = false;  // cancelled by notifications/cancelled (answered with nothing)
  std::string outcome;    // what a cancelled call had done by then, when that matters
};

// What a running tool may tell the client, through senders the server gives it.
class CallReporter {
 public:
  using ProgressSender = std::function<void(const nlohmann::json& params)>;
  using LogSender = std::function<void(LogLevel level, const std::string& text)>;
  CallReporter(const ToolCall& call, ProgressSender progress, LogSender log)
      : call_(call), progress_(std::move(progress)), log_(std::move(log)) {}

  // notifications/progress for this call; nothing unless it carried a progressToken.
  void progress(double done, std::optional<double> total, const std::string& message);
  void log(LogLevel level, const std::string& text);

 private:
  const ToolCall& call_;
  ProgressSender progress_;
  LogSender log_;
};

// The tools behind the server.
class ToolRunner {
 public:
  virtual ~ToolRunner() = default;
  virtual const std::vector<ToolSpec>& tools() const = 0;
  // A CallToolResult. Throws CallCancelled once call.cancelled is set.
  virtual nlohmann::json run(ToolCall& call, CallReporter& reporter) = 0;
  // From the reading thread: call (running now) was cancelled; stop what is in flight.
  virtual void interrupt(ToolCall& call) = 0;
};

}  // namespace velmora::ctl
