// The MCP server's protocol side, with a stand-in for the tools: framing errors, version
// negotiation, argument checks, cancellation and the end of input.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>

#include "ctl/link/exit_status.h"
#include "ctl/link/helper_link.h"
#include "ctl/link/input_scripts.h"
#include "ctl/mcp/helper_tools.h"
#include "ctl/mcp/server.h"

namespace velmora::ctl {
namespace {

using nlohmann::json;

// Tools that answer at once, or (for "type_text") hold until released or cancelled.
class StandIn : public ToolRunner {
 public:
  const std::vector<ToolSpec>& tools() const override { return toolSpecs(); }
  json run(ToolCall& call, CallReporter& reporter) override {
    std::unique_lock guard(lock);
    ran.push_back(call.name);
    tokens.push_back(call.progressToken);
    reporter.log(LogLevel::info, "ran " + call.name);
    reporter.log(LogLevel::error, "trouble in " + call.name);
    if (call.name == "type_text") {
      holding = true;
      changed.notify_all();
      changed.wait(guard, [&] { return released || call.cancelled; });
      holding = false;
      if (call.cancelled) throw CallCancelled();
    }
    return {{"content", json::array({{{"type", "text"}, {"text", "done " + call.name}}})}};
  }
  void interrupt(ToolCall&) override {
    std::lock_guard guard(lock);
    ++interrupts;
    changed.notify_all();
  }
  void awaitHolding() {
    std::unique_lock guard(lock);
    changed.wait(guard, [&] { return holding; });
  }
  void release() {
    std::lock_guard guard(lock);
    released = true;
    changed.notify_all();
  }

  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> ran;
  std::vector<json> tokens;
  int interrupts = 0;
  bool holding = false;
  bool released = false;
};

class McpServerTest : public ::testing::Test {
 protected:
  McpServerTest()
      : server_(
            [this](const std::string& line) {
              std::lock_guard guard(lock_);
              EXPECT_EQ(line.back(), '\n');
              EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
              out_.push_back(json::parse(line));
              arrived_.notify_all();
            },
            tools_) {}

  void send(const json& message) { server_.handleLine(message.dump()); }
  void request(int id, const std::string& method, const json& params = json::object()) {
    send({{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}});
  }
  void callTool(int id, const std::string& name, const json& arguments = json::object(),
                const json& meta = nullptr) {
    json params{{"name", name}, {"arguments", arguments}};
    if (!meta.is_null()) params["_meta"] = meta;
    request(id, "tools/call", params);
  }
  // Every line written so far, once at least `count` have come.
  std::vector<json> lines(std::size_t count) {
    std::unique_lock guard(lock_);
    arrived_.wait_for(guard, std::chrono::seconds(5), [&] { return out_.size() >= count; });
    return out_;
  }
  json answer(int id) {
    for (int tries = 0; tries < 15; ++tries) {
      for (const auto& line : lines(1)) {
        if (line.contains("id") && line["id"] == id) return line;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return nullptr;
  }

  StandIn tools_;
  std::mutex lock_;
  std::condition_variable arrived_;
  std::vector<json> out_;
  McpServer server_;
};

TEST_F(McpServerTest, BrokenMessagesAreAnsweredWithTheirJsonRpcError) {
  const std::vector<std::pair<std::string, int>> cases{
      {"garbage", -32700},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"", -32700},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"p\xff\"}", -32700},
      {"[{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}]", -32600},
      {"{\"id\":1,\"method\":\"ping\"}", -32600},
      {"{\"jsonrpc\":\"2.0\",\"id\":null,\"method\":\"ping\"}", -32600},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":7}", -32600},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"resources/list\"}", -32601},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{}}", -32602},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"logging/setLevel\",\"params\":{\"level\":"
       "\"loud\"}}",
       -32602},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/call\",\"params\":{}}", -32602},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"rm\"}}",
       -32602},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"click\","
       "\"arguments\":[1,2]}}",
       -32602},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].first);
    server_.handleLine(cases[i].first);
    const auto out = lines(i + 1);
    ASSERT_EQ(out.size(), i + 1);
    EXPECT_EQ(out.back()["error"]["code"], cases[i].second) << out.back();
    EXPECT_EQ(out.back()["jsonrpc"], "2.0");
    const bool readableId = cases[i].second != -32700 && i != 5 && i != 3;
    EXPECT_EQ(out.back()["id"], readableId ? json(1) : json()) << out.back();
  }
  EXPECT_TRUE(tools_.ran.empty());
}

TEST_F(McpServerTest, InitializeNegotiatesTheVersionAndNamesTheCapabilities) {
  const std::vector<std::pair<std::string, std::string>> cases{{"2025-11-25", "2025-11-25"},
                                                               {"2025-06-18", "2025-06-18"},
                                                               {"2025-03-26", "2025-03-26"},
                                                               {"2024-11-05", "2025-11-25"},
                                                               {"next year", "2025-11-25"}};
  int id = 0;
  for (const auto& [asked, answered] : cases) {
    SCOPED_TRACE(asked);
    request(++id, "initialize", {{"protocolVersion", asked}, {"capabilities", json::object()}});
    const json result = answer(id)["result"];
    EXPECT_EQ(result["protocolVersion"], answered);
    EXPECT_EQ(result["capabilities"],
              (json{{"tools", {{"listChanged", false}}}, {"logging", json::object()}}));
    EXPECT_EQ(result["serverInfo"]["name"], "velmora-ctl");
  }
}

TEST_F(McpServerTest, NotificationsAndResponsesAreNeverAnswered) {
  send({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
  send({{"jsonrpc", "2.0"}, {"method", "notifications/whatever"}, {"params", {{"a", 1}}}});
  send({{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"}, {"params", {{"requestId", 9}}}});
  send({{"jsonrpc", "2.0"}, {"id", 4}, {"result", json::object()}});
  server_.handleLine("   ");
  request(1, "ping");
  const auto out = lines(1);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], (json{{"jsonrpc", "2.0"}, {"id", 1}, {"result", json::object()}}));
}

TEST_F(McpServerTest, ArgumentsOutsideTheSchemaAreAToolErrorAndNeverRun) {
  const std::vector<std::pair<json, std::string>> cases{
      {{{"x", 1}}, "click: 'y' is required"},
      {{{"x", "1"}, {"y", 2}}, "click: 'x' must be a number, not a string"},
      {{{"x", 1}, {"y", 2}, {"count", 0}}, "click: 'count' must be from 1 to 3"},
      {{{"x", 1}, {"y", 2}, {"count", 1.5}},
       "click: 'count' must be an integer, not a number "
       "with a fraction"},
      {{{"x", 1}, {"y", 2}, {"button", "left "}},
       "click: 'button' must be one of \"left\", \"right\", \"middle\""},
      {{{"x", 1}, {"y", 2}, {"double", true}},
       "click: unknown argument 'double' (it takes button, coordinate_space, count, modifiers, "
       "screenshot_after, settle_ms, window_id, x, y)"},
  };
  int id = 0;
  for (const auto& [arguments, message] : cases) {
    SCOPED_TRACE(arguments.dump());
    callTool(++id, "click", arguments);
    const json result = answer(id)["result"];
    EXPECT_EQ(result["isError"], true);
    EXPECT_EQ(result["content"][0]["text"], message);
  }
  callTool(++id, "drag", {{"from", {{"x", 1}}}, {"to", {{"x", 1}, {"y", 1}}}});
  EXPECT_EQ(answer(id)["result"]["content"][0]["text"], "drag: 'from': 'y' is required");
  callTool(++id, "drag", {{"path", {{{"x", 1}, {"y", 1}}, {{"x", 1}}}}});
  EXPECT_EQ(answer(id)["result"]["content"][0]["text"], "drag: 'path[1]': 'y' is required");
  callTool(++id, "drag", {{"path", {{{"x", 1}, {"y", 1}}}}});
  EXPECT_EQ(answer(id)["result"]["content"][0]["text"], "drag: 'path' needs at least 2 items");
  callTool(++id, "click", {{"x", 1}, {"y", 1}, {"modifiers", {"hyper"}}});
  EXPECT_EQ(answer(id)["result"]["content"][0]["text"],
            "click: 'modifiers[0]' must be one of \"shift\", \"control\", \"alt\", \"command\"");
  callTool(++id, "scroll", {{"x", 1}, {"y", 1}, {"dy", 100}});
  EXPECT_EQ(answer(id)["result"]["content"][0]["text"], "scroll: 'dy' must be a multiple of 120");
  EXPECT_TRUE(tools_.ran.empty());

  callTool(++id, "click", {{"x", 1}, {"y", 2.5}, {"count", 2.0}}, {{"progressToken", "p1"}});
  EXPECT_EQ(answer(id)["result"]["content"][0]["text"], "done click");
  EXPECT_EQ(tools_.tokens, std::vector<json>{"p1"});
}

TEST_F(McpServerTest, ACancelledCallIsAnsweredWithNothingWhetherRunningOrQueued) {
  callTool(1, "type_text", {{"text", "long"}});
  tools_.awaitHolding();
  callTool(2, "list_windows");
  callTool(3, "list_displays");
  send({{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"}, {"params", {{"requestId", 2}}}});
  send({{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"}, {"params", {{"requestId", 1}}}});
  EXPECT_EQ(answer(3)["result"]["content"][0]["text"], "done list_displays");
  request(4, "ping");
  ASSERT_FALSE(answer(4).is_null());
  EXPECT_TRUE(answer(1).is_null());
  EXPECT_TRUE(answer(2).is_null());
  EXPECT_EQ(tools_.ran, (std::vector<std::string>{"type_text", "list_displays"}));
  EXPECT_EQ(tools_.interrupts, 1);
}

TEST_F(McpServerTest, TheEndOfInputAnswersWhatIsLeftAsCancelled) {
  callTool(1, "type_text", {{"text", "long"}});
  tools_.awaitHolding();
  callTool(2, "list_windows");
  server_.finish();
  for (int id : {1, 2}) {
    const json result = answer(id)["result"];
    EXPECT_EQ(result["isError"], true) << id;
    EXPECT_NE(result["content"][0]["text"].get<std::string>().find("cancelled"), std::string::npos);
  }
  EXPECT_EQ(tools_.ran, std::vector<std::string>{"type_text"});
}

TEST_F(McpServerTest, LogMessagesFollowTheLevelSet) {
  const auto messages = [&] {
    std::vector<std::string> levels;
    for (const auto& line : lines(0)) {
      if (line.value("method", "") == "notifications/message") {
        levels.push_back(line["params"]["level"]);
      }
    }
    return levels;
  };
  callTool(1, "list_windows");
  answer(1);
  EXPECT_EQ(messages(), std::vector<std::string>{"error"});  // warning and above by default
  request(2, "logging/setLevel", {{"level", "debug"}});
  EXPECT_EQ(answer(2)["result"], json::object());
  callTool(3, "list_windows");
  answer(3);
  EXPECT_EQ(messages(), (std::vector<std::string>{"error", "info", "error"}));
}

// The _meta every request of the stateless revision carries.
json modernMeta(const json& extra = json::object()) {
  json meta{{"io.modelcontextprotocol/protocolVersion", "2026-07-28"},
            {"io.modelcontextprotocol/clientCapabilities", json::object()},
            {"io.modelcontextprotocol/clientInfo", {{"name", "t"}, {"version", "1"}}}};
  meta.update(extra);
  return meta;
}

TEST_F(McpServerTest, DiscoverAndToolsListSayWhatTheyAreAndHowLongTheyHold) {
  request(1, "server/discover", {{"_meta", modernMeta()}});
  const json discovered = answer(1)["result"];
  EXPECT_EQ(discovered["resultType"], "complete");
  EXPECT_EQ(discovered["supportedVersions"],
            (json{"2026-07-28", "2025-11-25", "2025-06-18", "2025-03-26"}));
  EXPECT_EQ(discovered["capabilities"], (json{{"tools", {{"listChanged", false}}}}));
  EXPECT_EQ(discovered["_meta"]["io.modelcontextprotocol/serverInfo"]["name"], "velmora-ctl");
  EXPECT_EQ(discovered["cacheScope"], "public");
  EXPECT_GT(discovered["ttlMs"].get<int>(), 0);

  request(2, "tools/list", {{"_meta", modernMeta()}});
  const json listed = answer(2)["result"];
  EXPECT_EQ(listed["resultType"], "complete");
  EXPECT_EQ(listed["cacheScope"], "public");
  EXPECT_EQ(listed["ttlMs"], discovered["ttlMs"]);
  EXPECT_FALSE(listed["tools"].empty());
  // The legacy answer stays as it was.
  request(3, "tools/list");
  EXPECT_FALSE(answer(3)["result"].contains("resultType"));
}

TEST_F(McpServerTest, AModernRequestStandsOnItsOwnMeta) {
  const json noVersion{{"io.modelcontextprotocol/clientCapabilities", json::object()}};
  const json noCapabilities{{"io.modelcontextprotocol/protocolVersion", "2026-07-28"}};
  struct Case {
    const char* what;
    std::string method;
    json params;
    int code;
  };
  const std::vector<Case> cases{
      {"discover without _meta", "server/discover", json::object(), -32602},
      {"discover without a version", "server/discover", {{"_meta", noVersion}}, -32602},
      {"discover without capabilities", "server/discover", {{"_meta", noCapabilities}}, -32602},
      {"a log level of no name",
       "tools/list",
       {{"_meta", modernMeta({{"io.modelcontextprotocol/logLevel", "loud"}})}},
       -32602},
      {"a revision not spoken",
       "tools/list",
       {{"_meta", modernMeta({{"io.modelcontextprotocol/protocolVersion", "2099-01-01"}})}},
       -32022},
      {"ping is gone", "ping", {{"_meta", modernMeta()}}, -32601},
      {"initialize is gone", "initialize", {{"_meta", modernMeta()}}, -32601},
      {"logging/setLevel is gone",
       "logging/setLevel",
       {{"level", "debug"}, {"_meta", modernMeta()}},
       -32601},
  };
  int id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    request(++id, c.method, c.params);
    const json reply = answer(id);
    EXPECT_EQ(reply["error"]["code"], c.code) << reply;
    if (c.code == -32022) {
      EXPECT_EQ(reply["error"]["data"]["requested"], "2099-01-01");
      EXPECT_EQ(reply["error"]["data"]["supported"][0], "2026-07-28");
    }
  }
  // Nothing an earlier request set holds for a modern one: a legacy setLevel is not its level.
  request(++id, "logging/setLevel", {{"level", "debug"}});
  answer(id);
  callTool(++id, "list_windows", json::object(), modernMeta());
  const json called = answer(id);
  EXPECT_EQ(called["result"]["resultType"], "complete");
  callTool(++id, "list_windows", json::object(),
           modernMeta({{"io.modelcontextprotocol/logLevel", "info"}, {"progressToken", 5}}));
  answer(id);
  std::vector<std::string> levels;
  for (const auto& line : lines(0)) {
    if (line.value("method", "") == "notifications/message")
      levels.push_back(line["params"]["level"]);
  }
  EXPECT_EQ(levels, (std::vector<std::string>{"info", "error"}));
  EXPECT_EQ(tools_.tokens.back(), 5);
}

TEST(McpTyping, LineFeedsAndTabsBecomeKeysAndLongTextSplitsOnCharacters) {
  const auto texts = [](const std::vector<TypingStep>& steps) {
    std::string all;
    for (const auto& step : steps) {
      for (const auto& event : step.events) {
        if (event["kind"] == "text") {
          all += event["text"].get<std::string>();
        } else if (event["pressed"] == true) {
          ((all += '<') += event["key"].get<std::string>()) += '>';
        }
      }
    }
    return all;
  };
  EXPECT_EQ(texts(typingSteps("a\tb\nc\r\nd\re")), "a<tab>b<enter>c<enter>d<enter>e");
  EXPECT_EQ(typingSteps("a\tb").front().units, 3u);
  EXPECT_THROW(typingSteps("bell\a"), CtlFailure);
  EXPECT_THROW(typingSteps("next\xc2\x85line"), CtlFailure);

  // Cut before an ASCII character, never inside "e" + combining accent or a surrogate pair.
  const std::string accented = "e\xcc\x81";      // 2 UTF-16 units
  const std::string emoji = "\xf0\x9f\x98\x80";  // 2 UTF-16 units
  const std::string text = "ab" + accented + emoji + accented + "cd";
  for (std::size_t limit = 3; limit <= 10; ++limit) {
    SCOPED_TRACE(limit);
    const auto steps = typingSteps(text, limit);
    EXPECT_EQ(texts(steps), text);
    for (const auto& step : steps) {
      ASSERT_EQ(step.events.size(), 1u);
      const auto piece = step.events[0]["text"].get<std::string>();
      EXPECT_NE(static_cast<unsigned char>(piece[0]) & 0xC0, 0x80u) << piece;
      EXPECT_NE(piece.rfind("\xcc\x81", 0), 0u) << "starts with the accent alone";
    }
  }
  // Scripts stay within the helper's 128 events.
  std::string lines;
  for (int i = 0; i < 100; ++i) lines += "x\n";
  const auto steps = typingSteps(lines);
  EXPECT_EQ(texts(steps).size(), 100u * 8);
  for (const auto& step : steps) EXPECT_LE(step.events.size(), 128u);
}

}  // namespace
}  // namespace velmora::ctl
