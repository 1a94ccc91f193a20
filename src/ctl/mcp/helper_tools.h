// The runner that does each MCP tool through the helper's operations (the table and the schema
// check it answers with are in tool_table.h and tool_schema.h).
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ctl/link/helper_link.h"
#include "ctl/mcp/tool_runner.h"
#include "ctl/mcp/tool_schema.h"
#include "ctl/mcp/tool_table.h"

namespace velmora::ctl {

class HelperTools : public ToolRunner {
 public:
  HelperTools(std::string helperPath, int timeoutMs) : helper_(std::move(helperPath), timeoutMs) {}
  const std::vector<ToolSpec>& tools() const override { return toolSpecs(); }
  nlohmann::json run(ToolCall& call, CallReporter& reporter) override;
  void interrupt(ToolCall&) override { helper_.cancelInFlight(); }

 private:
  HelperLink helper_;
};

}  // namespace velmora::ctl
