// What the HTTP endpoint checks before a message reaches the server: the listen address, who may
// reach a loopback listener, the bearer token, and headers that must say what the body says.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "ctl/mcp/http/request_checks.h"

namespace velmora::ctl::http {
namespace {

using nlohmann::json;

TEST(McpHttpChecks, ListenAddressesAreReadOrRefusedWithTheReason) {
  struct Case {
    std::string text;
    std::string host;
    int port;  // -1: refused
    bool loopback;
  };
  const std::vector<Case> cases{
      {"127.0.0.1:8080", "127.0.0.1", 8080, true},
      {":9000", "127.0.0.1", 9000, true},
      {"localhost:0", "localhost", 0, true},
      {"[::1]:7", "::1", 7, true},
      {"0.0.0.0:8080", "0.0.0.0", 8080, false},
      {"[::]:8080", "::", 8080, false},
      {"10.1.2.3:80", "10.1.2.3", 80, false},
      {"127.1.2.3:80", "127.1.2.3", 80, true},
      {"8080", "", -1, false},
      {"host:", "", -1, false},
      {"host:65536", "", -1, false},
      {"host:80x", "", -1, false},
      {"::1:80", "", -1, false},
      {"[::1:80", "", -1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.port < 0) {
      EXPECT_THROW(parseListenAddress(c.text), std::invalid_argument);
      continue;
    }
    const auto address = parseListenAddress(c.text);
    EXPECT_EQ(address.host, c.host);
    EXPECT_EQ(address.port, c.port);
    EXPECT_EQ(address.loopback, c.loopback);
  }
}

TEST(McpHttpChecks, ALoopbackListenerAnswersOnlyItsOwnMachinesNamesAndPages) {
  struct Case {
    const char* host;
    const char* origin;
    bool loopbackListener;
    bool allowed;
  };
  const std::vector<Case> cases{
      {"localhost:8080", "", true, true},
      {"127.0.0.1:8080", "http://127.0.0.1:8080", true, true},
      {"[::1]:8080", "http://[::1]:8080", true, true},
      {"LOCALHOST:1", "http://localhost:3000", true, true},  // a local page, another port
      {"evil.example.com", "", true, false},                 // a rebound name
      {"localhost:8080", "http://evil.example.com", true, false},
      {"localhost:8080", "null", true, false},
      {"127.0.0.1.evil.com", "", true, false},
      {"sandbox-3.svc:8080", "", false, true},  // behind a token, any name
      {"sandbox-3.svc:8080", "http://sandbox-3.svc:8080", false, true},
      {"sandbox-3.svc:8080", "https://evil.example.com", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " / " + c.origin);
    EXPECT_EQ(hostAllowed(c.host, c.loopbackListener) &&
                  originAllowed(c.origin, c.host, c.loopbackListener),
              c.allowed);
  }
}

TEST(McpHttpChecks, OnlyTheWholeTokenAfterBearerAuthorizes) {
  const std::vector<std::pair<const char*, bool>> cases{
      {"Bearer s3cret", true}, {"bearer  s3cret ", true},
      {"Bearer s3cre", false}, {"Bearer s3cret1", false},
      {"Basic s3cret", false}, {"s3cret", false},
      {"Bearer ", false},      {"", false},
  };
  for (const auto& [header, allowed] : cases) {
    SCOPED_TRACE(header);
    EXPECT_EQ(bearerMatches(header, "s3cret"), allowed);
  }
  EXPECT_FALSE(bearerMatches("Bearer ", ""));
}

TEST(McpHttpChecks, HeaderValuesAreTrimmedAndBase64Decoded) {
  EXPECT_EQ(decodedHeaderValue("  click "), "click");
  EXPECT_EQ(decodedHeaderValue("=?base64?SGVsbG8sIOS4lueVjA==?="),
            "Hello, \xe4\xb8\x96\xe7\x95\x8c");
  EXPECT_EQ(decodedHeaderValue("=?base64?PT9iYXNlNjQ/bGl0ZXJhbD89?="), "=?base64?literal?=");
  EXPECT_EQ(decodedHeaderValue("=?base64?SGVsbG8?="), std::nullopt);   // bad length
  EXPECT_EQ(decodedHeaderValue("=?base64?SGV*bA==?="), std::nullopt);  // bad character
  EXPECT_EQ(decodedHeaderValue("=?base64?SG=sbA==?="), std::nullopt);  // padding inside
  EXPECT_EQ(decodedHeaderValue("caf\xc3\xa9"), std::nullopt);          // raw non-ASCII
}

TEST(McpHttpChecks, AModernRequestsHeadersMustSayWhatItsBodySays) {
  const json meta{{"io.modelcontextprotocol/protocolVersion", "2026-07-28"},
                  {"io.modelcontextprotocol/clientCapabilities", json::object()}};
  jsonrpc::Message call;
  call.kind = jsonrpc::Message::Kind::request;
  call.method = "tools/call";
  call.params = {{"name", "click"}, {"_meta", meta}};
  using Headers = std::map<std::string, std::string>;
  const Headers good{
      {"MCP-Protocol-Version", "2026-07-28"}, {"Mcp-Method", "tools/call"}, {"Mcp-Name", "click"}};
  const auto with = [&](const std::string& name, const char* value) {
    Headers headers = good;
    if (value) {
      headers[name] = value;
    } else {
      headers.erase(name);
    }
    return headers;
  };
  struct Case {
    Headers headers;
    std::string problem;  // empty: accepted
  };
  const std::vector<Case> cases{
      {good, ""},
      {with("Mcp-Name", " =?base64?Y2xpY2s=?= "), ""},
      {with("MCP-Protocol-Version", nullptr), "the MCP-Protocol-Version header is missing"},
      {with("MCP-Protocol-Version", "2099-01-01"),
       "the MCP-Protocol-Version header says '2099-01-01' and the body's _meta '2026-07-28'"},
      {with("Mcp-Method", nullptr), "the Mcp-Method header is missing"},
      {with("Mcp-Method", "TOOLS/CALL"),
       "the Mcp-Method header says 'TOOLS/CALL' and the body 'tools/call'"},
      {with("Mcp-Name", nullptr), "the Mcp-Name header is missing"},
      {with("Mcp-Name", "scroll"), "the Mcp-Name header says 'scroll' and the body 'click'"},
      {with("Mcp-Name", "=?base64?!!!!?="),
       "the Mcp-Name header is not a plain or base64-encoded value"},
  };
  for (const auto& c : cases) {
    const auto header = [&](std::string_view name) -> std::optional<std::string> {
      const auto found = c.headers.find(std::string(name));
      return found == c.headers.end() ? std::nullopt : std::optional(found->second);
    };
    EXPECT_EQ(headerMismatch(header, call), c.problem);
  }
}

TEST(McpHttpChecks, AModernErrorIsAnsweredWithTheStatusItsKindHas) {
  const auto status = [](int code) {
    return modernStatusFor({{"error", {{"code", code}, {"message", "m"}}}});
  };
  EXPECT_EQ(modernStatusFor({{"result", json::object()}}), 200);
  for (int code : {-32700, -32600, -32602, -32020, -32021, -32022}) EXPECT_EQ(status(code), 400);
  EXPECT_EQ(status(-32601), 404);
}

}  // namespace
}  // namespace velmora::ctl::http
