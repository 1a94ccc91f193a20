// What the MCP endpoint checks of an HTTP request before the server sees its message: where the
// listener may be reached from, who may call it, and whether the headers a load balancer routes
// on say what the body says.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "ctl/mcp/json_rpc.h"

namespace velmora::ctl::http {

struct ListenAddress {
  std::string host;  // as given, without brackets; 127.0.0.1 when only a port was given
  std::uint16_t port = 0;
  bool loopback = false;  // reachable only from this machine
};
// "HOST:PORT", "[V6]:PORT" or ":PORT"; throws std::invalid_argument saying what is wrong.
ListenAddress parseListenAddress(const std::string& text);

// The host of an authority ("localhost:8080", "[::1]:80", "127.0.0.1"), lowercased, without
// brackets or port; empty when it cannot be read.
std::string hostOfAuthority(std::string_view authority);
bool isLoopbackHost(std::string_view host);

// A listener on a loopback address answers only requests that name a loopback host: a page
// whose name was rebound to 127.0.0.1 still sends its own name in Host.
bool hostAllowed(std::string_view hostHeader, bool loopbackListener);
// An Origin header, when a browser sent one: its host is this listener's (the Host header's),
// or loopback on a loopback listener. Anything else is another site's page.
bool originAllowed(std::string_view origin, std::string_view hostHeader, bool loopbackListener);

// "Bearer TOKEN" naming token, compared in time that does not depend on where they differ.
bool bearerMatches(std::string_view authorization, std::string_view token);

// A header value as the client encoded it: OWS trimmed, "=?base64?...?=" decoded; nothing when
// the encoding is broken.
std::optional<std::string> decodedHeaderValue(std::string_view value);

// The headers a modern request must carry, checked against its body. header(name) gives a
// header's value, or nothing when absent. Empty when they agree; else what disagrees.
std::string headerMismatch(
    const std::function<std::optional<std::string>(std::string_view)>& header,
    const jsonrpc::Message& message);

// The HTTP status of a response to a modern request: its JSON-RPC error read as the transport
// says (400 for a malformed request, 404 for a method we do not have), 200 for a result.
int modernStatusFor(const nlohmann::json& response);

}  // namespace velmora::ctl::http
