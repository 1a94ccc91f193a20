// velmora-ctl mcp --listen: the MCP server on Streamable HTTP at /mcp, one desktop's helper
// behind it. Each POST is one message; a result ready at once is answered as JSON, a tool call
// as an event stream carrying its progress and then its result. A client that goes away cancels
// its call in the helper. GET /health says whether it serves.
#pragma once

#include <optional>
#include <string>

#include "ctl/mcp/http/request_checks.h"

namespace velmora::ctl::http {

struct HttpOptions {
  ListenAddress address;
  std::optional<std::string> token;  // required on a listener other machines can reach
  int requestTimeoutMs = 30000;      // to read a request, or to write one piece of an answer
  int maxConnections = 256;
};

// Serves until SIGTERM or SIGINT: then running calls are cancelled and answered, the helper is
// ended, and the status is 0. Throws CtlFailure when it cannot listen.
int runMcpHttpServer(const HttpOptions& options, const std::string& helperPath, int timeoutMs);

// The token a --token-file names: its first line, without the line end. Throws CtlFailure
// when it cannot be read or is empty.
std::string readTokenFile(const std::string& path);

}  // namespace velmora::ctl::http
