#include "ctl/mcp/http/request_checks.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <stdexcept>

#include "ctl/mcp/protocol_eras.h"

namespace velmora::ctl::http {
namespace {

using nlohmann::json;

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

std::string lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::optional<std::string> base64Decoded(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  std::size_t padding = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    int value;
    if (c >= 'A' && c <= 'Z') {
      value = c - 'A';
    } else if (c >= 'a' && c <= 'z') {
      value = c - 'a' + 26;
    } else if (c >= '0' && c <= '9') {
      value = c - '0' + 52;
    } else if (c == '+') {
      value = 62;
    } else if (c == '/') {
      value = 63;
    } else if (c == '=' && i + 2 >= text.size()) {
      ++padding;
      value = 0;
    } else {
      return std::nullopt;
    }
    if (padding && c != '=') return std::nullopt;  // data after the padding
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    if (++count == 4) {
      out.push_back(static_cast<char>((bits >> 16) & 0xff));
      out.push_back(static_cast<char>((bits >> 8) & 0xff));
      out.push_back(static_cast<char>(bits & 0xff));
      bits = 0;
      count = 0;
    }
  }
  out.resize(out.size() - padding);
  return out;
}

bool visibleAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](unsigned char c) { return (c >= 0x20 && c <= 0x7e) || c == '\t'; });
}

}  // namespace

ListenAddress parseListenAddress(const std::string& text) {
  ListenAddress address;
  std::string_view rest = text;
  std::string_view host;
  if (!rest.empty() && rest.front() == '[') {
    const auto close = rest.find(']');
    if (close == std::string_view::npos) throw std::invalid_argument("an unclosed '[' in " + text);
    host = rest.substr(1, close - 1);
    rest.remove_prefix(close + 1);
  } else {
    const auto colon = rest.rfind(':');
    if (colon == std::string_view::npos) throw std::invalid_argument(text + " has no :PORT");
    host = rest.substr(0, colon);
    if (host.find(':') != std::string_view::npos) {
      throw std::invalid_argument("write an IPv6 address in brackets: [" + std::string(host) +
                                  "]:PORT");
    }
    rest.remove_prefix(colon);
  }
  if (rest.size() < 2 || rest.front() != ':') throw std::invalid_argument(text + " has no :PORT");
  rest.remove_prefix(1);
  unsigned port = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), port);
  if (error != std::errc() || end != rest.data() + rest.size() || port > 65535) {
    throw std::invalid_argument("the port of " + text + " must be a number from 0 to 65535");
  }
  address.host = host.empty() ? "127.0.0.1" : std::string(host);
  address.port = static_cast<std::uint16_t>(port);
  address.loopback = isLoopbackHost(address.host);
  return address;
}

std::string hostOfAuthority(std::string_view authority) {
  authority = trimmed(authority);
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return "";
    return lowered(authority.substr(1, close - 1));
  }
  const auto colon = authority.find(':');
  return lowered(authority.substr(0, colon));
}

bool isLoopbackHost(std::string_view host) {
  const std::string name = lowered(host);
  if (name == "localhost" || name == "::1") return true;
  // 127.0.0.0/8, written as four decimal parts
  if (name.rfind("127.", 0) != 0) return false;
  int parts = 0;
  for (std::string_view rest = name; !rest.empty(); ++parts) {
    const auto dot = rest.find('.');
    const auto part = rest.substr(0, dot);
    unsigned value = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (part.empty() || error != std::errc() || end != part.data() + part.size() || value > 255) {
      return false;
    }
    rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
  }
  return parts == 4;
}

bool hostAllowed(std::string_view hostHeader, bool loopbackListener) {
  if (!loopbackListener) return true;
  return isLoopbackHost(hostOfAuthority(hostHeader));
}

bool originAllowed(std::string_view origin, std::string_view hostHeader, bool loopbackListener) {
  origin = trimmed(origin);
  if (origin.empty()) return true;  // not a browser's request
  const auto scheme = origin.find("://");
  if (scheme == std::string_view::npos) return false;  // "null" and the like
  const std::string_view authority = origin.substr(scheme + 3);
  const std::string host = hostOfAuthority(authority);
  if (host.empty()) return false;
  if (loopbackListener) return isLoopbackHost(host);
  return lowered(trimmed(authority)) == lowered(trimmed(hostHeader));
}

bool bearerMatches(std::string_view authorization, std::string_view token) {
  authorization = trimmed(authorization);
  constexpr std::string_view scheme = "bearer ";
  if (authorization.size() < scheme.size() ||
      lowered(authorization.substr(0, scheme.size())) != scheme) {
    return false;
  }
  const std::string_view given = trimmed(authorization.substr(scheme.size()));
  // Every byte of the longer one is looked at, whatever matched before.
  unsigned char difference = given.size() == token.size() ? 0 : 1;
  const std::size_t length = std::max(given.size(), token.size());
  for (std::size_t i = 0; i < length; ++i) {
    const unsigned char a = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    const unsigned char b = i < token.size() ? static_cast<unsigned char>(token[i]) : 0;
    difference |= static_cast<unsigned char>(a ^ b);
  }
  return difference == 0 && !token.empty();
}

std::optional<std::string> decodedHeaderValue(std::string_view value) {
  value = trimmed(value);
  constexpr std::string_view head = "=?base64?";
  constexpr std::string_view tail = "?=";
  if (value.size() >= head.size() + tail.size() && value.substr(0, head.size()) == head &&
      value.substr(value.size() - tail.size()) == tail) {
    return base64Decoded(value.substr(head.size(), value.size() - head.size() - tail.size()));
  }
  if (!visibleAscii(value)) return std::nullopt;
  return std::string(value);
}

std::string headerMismatch(
    const std::function<std::optional<std::string>(std::string_view)>& header,
    const jsonrpc::Message& message) {
  const auto version = header("MCP-Protocol-Version");
  if (!version) return "the MCP-Protocol-Version header is missing";
  if (const auto named = metaProtocolVersion(message.params);
      named && *named != std::string(trimmed(*version))) {
    return "the MCP-Protocol-Version header says '" + std::string(trimmed(*version)) +
           "' and the body's _meta '" + *named + "'";
  }
  if (message.kind != jsonrpc::Message::Kind::request) return "";
  const auto method = header("Mcp-Method");
  if (!method) return "the Mcp-Method header is missing";
  if (std::string(trimmed(*method)) != message.method) {
    return "the Mcp-Method header says '" + std::string(trimmed(*method)) + "' and the body '" +
           message.method + "'";
  }
  if (message.method == "tools/call") {
    const json& params = message.params;
    if (params.is_object() && params.contains("name") && params["name"].is_string()) {
      const std::string body = params["name"].get<std::string>();
      const auto name = header("Mcp-Name");
      if (!name) return "the Mcp-Name header is missing";
      const auto decoded = decodedHeaderValue(*name);
      if (!decoded) return "the Mcp-Name header is not a plain or base64-encoded value";
      if (*decoded != body) {
        return "the Mcp-Name header says '" + *decoded + "' and the body '" + body + "'";
      }
    }
  }
  return "";
}

int modernStatusFor(const nlohmann::json& response) {
  if (!response.contains("error")) return 200;
  const int code = response["error"].value("code", 0);
  if (code == jsonrpc::methodNotFound) return 404;
  if (code == jsonrpc::internalError) return 500;
  return 400;
}

}  // namespace velmora::ctl::http
