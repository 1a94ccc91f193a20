#include "ctl/mcp/tool_runner.h"

#include <array>

namespace velmora::ctl {
namespace {

constexpr std::array<const char*, 8> levelNames{"debug", "info",     "notice", "warning",
                                                "error", "critical", "alert",  "emergency"};

}  // namespace

std::optional<LogLevel> logLevelNamed(std::string_view name) {
  for (std::size_t i = 0; i < levelNames.size(); ++i) {
    if (name == levelNames[i]) return static_cast<LogLevel>(i);
  }
  return std::nullopt;
}

const char* logLevelName(LogLevel level) { return levelNames[static_cast<std::size_t>(level)]; }

void CallReporter::progress(double done, std::optional<double> total, const std::string& message) {
  if (call_.progressToken.is_null() || call_.cancelled) return;
  nlohmann::json params{
      {"progressToken", call_.progressToken}, {"progress", done}, {"message", message}};
  if (total) params["total"] = *total;
  progress_(params);
}

void CallReporter::log(LogLevel level, const std::string& text) { log_(level, text); }

}  // namespace velmora::ctl
