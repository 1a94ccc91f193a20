// The MCP tools: their table (names, schemas, annotations), the checking of arguments against
// those schemas, and the runner that does each through the helper's operations.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ctl/helper_link.h"
#include "ctl/mcp_server.h"

namespace velmora::ctl {

struct ToolSpec {
  std::string name;
  std::string title;
  std::string description;
  nlohmann::json inputSchema;
  nlohmann::json outputSchema;  // null when the tool declares none
  bool readOnly = false;
};

const std::vector<ToolSpec>& toolSpecs();
const ToolSpec* findTool(const std::string& name);
// The tool as tools/list describes it.
nlohmann::json toolDescription(const ToolSpec& tool);

// The first way value fails the schema (the subset our schemas use: type, properties, required,
// additionalProperties, enum, minimum, maximum, multipleOf, minLength, maxLength), as a sentence
// naming the argument; empty when it fits.
std::string schemaProblem(const nlohmann::json& schema, const nlohmann::json& value,
                          const std::string& path = "");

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
