#include "ctl/mcp/json_rpc.h"

#include <algorithm>

namespace velmora::ctl::jsonrpc {
namespace {

using nlohmann::json;

Message invalid(int code, std::string message, json id = nullptr) {
  Message m;
  m.kind = Message::Kind::invalid;
  m.errorCode = code;
  m.errorMessage = std::move(message);
  m.id = std::move(id);
  return m;
}

// How deeply a message may nest arrays and objects. Ours nest a handful of levels; the bound is
// checked on the text before parsing, because a parsed value is copied, compared and destroyed by
// recursion, and a few hundred thousand levels of it overflow the stack.
constexpr int maxNesting = 64;

// The deepest nesting of the line's arrays and objects outside strings, stopping once past the
// bound. For malformed text it is still an upper bound of what the parser would build.
int nestingDepth(std::string_view line) {
  int depth = 0, deepest = 0;
  bool inString = false, escaped = false;
  for (const char c : line) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
      if (deepest > maxNesting) break;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

// Strings and integers only: a fractional or null id cannot be matched back reliably.
bool isValidId(const json& id) { return id.is_string() || id.is_number_integer(); }

}  // namespace

Message parseMessage(std::string_view line) {
  if (nestingDepth(line) > maxNesting) {
    return invalid(invalidRequest, "Invalid Request: arrays and objects nested deeper than " +
                                       std::to_string(maxNesting) + " levels");
  }
  json value = json::parse(line, nullptr, false);
  if (value.is_discarded()) return invalid(parseError, "Parse error: the line is not JSON");
  if (value.is_array()) {
    return invalid(invalidRequest, "Invalid Request: batches are not supported; send one message");
  }
  if (!value.is_object()) return invalid(invalidRequest, "Invalid Request: not a JSON object");
  const json id = value.contains("id") && isValidId(value["id"]) ? value["id"] : json();
  const auto version = value.find("jsonrpc");
  if (version == value.end() || *version != "2.0") {
    return invalid(invalidRequest, "Invalid Request: \"jsonrpc\" must be \"2.0\"", id);
  }
  const auto method = value.find("method");
  if (method == value.end()) {
    if (value.contains("result") || value.contains("error")) {
      Message m;
      m.kind = Message::Kind::response;
      m.id = value.value("id", json());
      return m;
    }
    return invalid(invalidRequest, "Invalid Request: no \"method\"", id);
  }
  if (!method->is_string()) {
    return invalid(invalidRequest, "Invalid Request: \"method\" must be a string", id);
  }
  Message m;
  m.method = method->get<std::string>();
  m.params = json::object();
  if (const auto params = value.find("params"); params != value.end()) {
    if (!params->is_object() && !params->is_array()) {
      return invalid(invalidRequest, "Invalid Request: \"params\" must be an object", id);
    }
    m.params = *params;
  }
  if (!value.contains("id")) {
    m.kind = Message::Kind::notification;
    return m;
  }
  if (!isValidId(value["id"])) {
    return invalid(invalidRequest, "Invalid Request: \"id\" must be a string or an integer");
  }
  m.kind = Message::Kind::request;
  m.id = value["id"];
  return m;
}

json resultResponse(const json& id, json result) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

json errorResponse(const json& id, int code, const std::string& message, const json& data) {
  json error{{"code", code}, {"message", message}};
  if (!data.is_null()) error["data"] = data;
  return {{"jsonrpc", "2.0"}, {"id", id}, {"error", std::move(error)}};
}

json notification(const std::string& method, json params) {
  return {{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}};
}

std::string serialize(const json& message) {
  return message.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace velmora::ctl::jsonrpc
