// JSON-RPC 2.0 messages, one compact JSON object a line: reading a line into a request, a
// notification or a response, and writing answers.
#pragma once

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velmora::ctl::jsonrpc {

enum ErrorCode : int {
  parseError = -32700,
  invalidRequest = -32600,
  methodNotFound = -32601,
  invalidParams = -32602,
  internalError = -32603,
};

struct Message {
  enum class Kind { request, notification, response, invalid };
  Kind kind = Kind::invalid;
  nlohmann::json id;      // requests and responses; for an invalid message, the id if readable
  std::string method;     // requests and notifications
  nlohmann::json params;  // an object or an array; an empty object when absent
  // For an invalid message: the error to answer with (id null unless one was readable).
  int errorCode = 0;
  std::string errorMessage;
};

// Reads one line. Not JSON (or not UTF-8): parseError. JSON that is not a single message
// object (batches included), or that nests arrays and objects more than 64 levels deep:
// invalidRequest.
Message parseMessage(std::string_view line);

// What a handler throws to answer a request with an error.
struct Error : std::runtime_error {
  Error(int code, const std::string& message, nlohmann::json data = nullptr)
      : std::runtime_error(message), code(code), data(std::move(data)) {}
  int code;
  nlohmann::json data;  // the error's data member, when not null
};

nlohmann::json resultResponse(const nlohmann::json& id, nlohmann::json result);
nlohmann::json errorResponse(const nlohmann::json& id, int code, const std::string& message,
                             const nlohmann::json& data = nullptr);
nlohmann::json notification(const std::string& method, nlohmann::json params);

// One line, line feed included; invalid UTF-8 in strings is replaced, never thrown.
std::string serialize(const nlohmann::json& message);

}  // namespace velmora::ctl::jsonrpc
