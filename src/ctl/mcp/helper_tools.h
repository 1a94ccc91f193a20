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

// The last screenshot's mapping from its image pixels to desktop points.
struct ImageSpace {
  bool valid = false;
  double left = 0, top = 0, width = 0, height = 0;  // the rectangle shown, in desktop points
  int imageWidth = 0, imageHeight = 0;
  std::string description;  // what it showed
};

// Where velmora-ctl last moved the pointer, in desktop points.
struct PointerSpot {
  bool valid = false;
  double x = 0, y = 0;
};

class HelperTools : public ToolRunner {
 public:
  HelperTools(std::string helperPath, int timeoutMs) : helper_(std::move(helperPath), timeoutMs) {}
  const std::vector<ToolSpec>& tools() const override { return toolSpecs(); }
  nlohmann::json run(ToolCall& call, CallReporter& reporter) override;
  void interrupt(ToolCall&) override { helper_.cancelInFlight(); }

 private:
  HelperLink helper_;
  // The worker's alone: calls run one at a time.
  ImageSpace lastShot_;
  PointerSpot lastPointer_;
};

}  // namespace velmora::ctl
