// Framing checks of one request line, made without building the request's JSON tree (a single
// scan of the text, request_scan.h): the intake loop only needs the id, the operation and whether
// "args" is an object. The decoded text itself
// is what waits in the queue (its size is what the in-flight bound counts); the worker parses it
// when the request runs.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// A request line that passed framing.
struct DecodedRequest {
  std::string id;
  std::string operation;
  bool argsIsObject = false;
  bool argsIsEmpty = false;  // an object without members
  // The decoded JSON text of the whole request, valid and with an object at the top.
  std::string text;
};

// Empty when the line is malformed (which ends the helper). The line must not be empty.
std::optional<DecodedRequest> decodeRequestLine(std::string_view line);

// The "args" object of a request that decodeRequestLine accepted with argsIsObject set. Empty
// only if the parser disagreed with the scan, which its tests rule out.
std::optional<nlohmann::json> requestArgs(const DecodedRequest& decoded);

}  // namespace velmora
