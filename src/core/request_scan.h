// A strict, single pass over the JSON text of a request: checks the whole text is one well-formed
// JSON value (RFC 8259, UTF-8 checked, a byte order mark allowed in front, as the tree parser
// takes it) and notes the few top-level members the intake needs, building no tree. It takes no
// text the tree parser refuses, so the worker's later parse of the same text cannot fail; it is
// stricter in one point: a NUL byte after the value, which that parser takes as the end of the
// text, is refused like any other trailing byte.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora {

struct RequestMembers {
  bool topIsObject = false;
  // Text values of the top-level members; empty when absent or not text. A member named twice
  // counts by its last value, as in the parsed tree.
  std::optional<std::string> id;
  std::optional<std::string> operation;
  bool argsIsObject = false;
  bool argsIsEmpty = false;  // an object without members
};

// Empty when the text is not well-formed JSON.
std::optional<RequestMembers> scanRequestText(std::string_view text);

}  // namespace velmora
