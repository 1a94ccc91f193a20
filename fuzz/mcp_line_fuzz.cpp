// One line to velmora-ctl's MCP server, end to end: the JSON-RPC reading, the method dispatch, the
// argument check against the tools' schemas and the answer. Tools run on a runner that only
// echoes its arguments, so no helper is needed. Every line the server writes must be one JSON
// object with a line feed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "ctl/mcp/server.h"
#include "ctl/mcp/tool_table.h"

namespace {

using nlohmann::json;

class EchoTools : public velmora::ctl::ToolRunner {
 public:
  const std::vector<velmora::ctl::ToolSpec>& tools() const override {
    return velmora::ctl::toolSpecs();
  }
  json run(velmora::ctl::ToolCall& call, velmora::ctl::CallReporter& reporter) override {
    reporter.progress(1, 2, "half");
    reporter.log(velmora::ctl::LogLevel::error, call.name);
    return {{"content", json::array({{{"type", "text"}, {"text", call.arguments.dump()}}})}};
  }
  void interrupt(velmora::ctl::ToolCall&) override {}
};

void checkLine(const std::string& line) {
  if (line.empty() || line.back() != '\n') std::abort();
  if (line.find('\n') != line.size() - 1) std::abort();
  const json value = json::parse(line, nullptr, false);
  if (!value.is_object()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  EchoTools tools;
  velmora::ctl::McpServer server(checkLine, tools);
  // Lines as the reader splits them; a second call follows the first so cancels find it.
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = bytes.find('\n', start);
    server.handleLine(bytes.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  server.finish();
  return 0;
}
