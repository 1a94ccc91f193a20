// The MCP tools as a client sees them: names, titles, descriptions, schemas and annotations.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace velmora::ctl {

struct ToolSpec {
  std::string name;
  std::string title;
  std::string description;
  nlohmann::json inputSchema;
  nlohmann::json outputSchema;  // null when the tool declares none
  bool readOnly = false;
  // The other behaviour hints; only for tools that change something.
  bool destructive = false;
  bool idempotent = false;
  // Whether what it does reaches whatever application has the focus, not this desktop alone.
  bool openWorld = false;
};

const std::vector<ToolSpec>& toolSpecs();
const ToolSpec* findTool(const std::string& name);
// The tool as tools/list describes it.
nlohmann::json toolDescription(const ToolSpec& tool);

}  // namespace velmora::ctl
