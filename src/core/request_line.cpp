#include "core/request_line.h"

#include "core/base64_decode.h"
#include "core/globals.h"
#include "core/request_scan.h"
#include "core/uuid_text.h"

namespace velmora {

using nlohmann::json;

std::optional<DecodedRequest> decodeRequestLine(std::string_view line) {
  if (line.size() > maxLineBytes) return std::nullopt;
  auto data = base64Decode(line);
  if (!data) return std::nullopt;
  if (data->size() > maxRequestBytes) return std::nullopt;
  auto members = scanRequestText(*data);
  if (!members || !members->topIsObject) return std::nullopt;
  if (!members->id || !isUuidText(*members->id) || !members->operation) return std::nullopt;
  return DecodedRequest{std::move(*members->id), std::move(*members->operation),
                        members->argsIsObject, members->argsIsEmpty, std::move(*data)};
}

std::optional<json> requestArgs(const DecodedRequest& decoded) {
  // Most operations take no arguments; their requests need no second reading.
  if (decoded.argsIsEmpty) return json::object();
  auto request = json::parse(decoded.text, nullptr, /*allow_exceptions=*/false);
  if (!request.is_object()) return std::nullopt;
  auto args = request.find("args");
  if (args == request.end() || !args->is_object()) return std::nullopt;
  return std::move(*args);
}

}  // namespace velmora
