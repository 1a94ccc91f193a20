// The host's side of the framing: base64 request lines with fresh UUID ids, and base64 decoding
// of the PNG a capture answers with.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::ctl {

std::string base64Encode(std::string_view bytes);
// Standard alphabet with padding; empty when the text is not exactly that.
std::optional<std::string> base64Decode(std::string_view text);

// A random (version 4) UUID in lower case.
std::string newRequestId();
// The textual form the helper accepts: 8-4-4-4-12 hexadecimal digits, either case.
bool isUuidText(std::string_view text);

// One request line, line feed included: base64 of the compact JSON object.
std::string requestLine(const std::string& id, const std::string& operation,
                        const nlohmann::json& args);
std::string cancelLine(const std::string& id);

}  // namespace velmora::ctl
