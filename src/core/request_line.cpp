#include "core/request_line.h"

#include "core/base64_decode.h"
#include "core/globals.h"
#include "core/uuid_text.h"

namespace velmora {
namespace {

using json = nlohmann::json;

// Notes the top-level members the intake needs. A member named twice counts by its last value,
// as it does when the text is parsed into a tree.
class TopLevelMembers final : public nlohmann::json_sax<json> {
 public:
  std::optional<std::string> id;
  std::optional<std::string> operation;
  bool argsIsObject = false;
  bool argsIsEmpty = false;

  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t) override { return scalar(); }
  bool number_unsigned(number_unsigned_t) override { return scalar(); }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool binary(binary_t&) override { return scalar(); }
  bool string(string_t& value) override {
    if (depth_ == 0) return false;
    if (depth_ == 1) {
      note(Kind::other);
      if (member_ == Member::id) id = std::move(value);
      if (member_ == Member::operation) operation = std::move(value);
    }
    return true;
  }
  bool start_object(std::size_t) override {
    if (depth_ == 1) note(Kind::object);
    ++depth_;
    return true;
  }
  bool key(string_t& name) override {
    if (depth_ == 2 && inArgs_) argsIsEmpty = false;
    if (depth_ == 1) {
      member_ = name == "id"          ? Member::id
                : name == "operation" ? Member::operation
                : name == "args"      ? Member::args
                                      : Member::other;
    }
    return true;
  }
  bool end_object() override {
    if (--depth_ == 1) inArgs_ = false;
    return true;
  }
  bool start_array(std::size_t) override {
    if (depth_ == 0) return false;  // a list at the top is not a request
    if (depth_ == 1) note(Kind::other);
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  enum class Member { id, operation, args, other };
  enum class Kind { object, other };

  bool scalar() {
    if (depth_ == 0) return false;
    if (depth_ == 1) note(Kind::other);
    return true;
  }
  // A value of a top-level member starts; string() stores the text of id and operation after.
  void note(Kind kind) {
    if (member_ == Member::id) id.reset();
    if (member_ == Member::operation) operation.reset();
    if (member_ == Member::args) argsIsObject = argsIsEmpty = inArgs_ = kind == Kind::object;
  }

  std::size_t depth_ = 0;
  bool inArgs_ = false;  // inside the object that is the value of "args"
  Member member_ = Member::other;
};

}  // namespace

std::optional<DecodedRequest> decodeRequestLine(std::string_view line) {
  if (line.size() > maxLineBytes) return std::nullopt;
  auto data = base64Decode(line);
  if (!data) return std::nullopt;
  if (data->size() > maxRequestBytes) return std::nullopt;
  TopLevelMembers members;
  if (!json::sax_parse(*data, &members)) return std::nullopt;
  if (!members.id || !isUuidText(*members.id) || !members.operation) return std::nullopt;
  return DecodedRequest{std::move(*members.id), std::move(*members.operation), members.argsIsObject,
                        members.argsIsEmpty, std::move(*data)};
}

json requestArgs(const DecodedRequest& decoded) {
  // Most operations take no arguments; their requests need no second reading.
  if (decoded.argsIsEmpty) return json::object();
  auto request = json::parse(decoded.text, nullptr, /*allow_exceptions=*/false);
  if (!request.is_object()) return json::object();
  auto args = request.find("args");
  if (args == request.end() || !args->is_object()) return json::object();
  return std::move(*args);
}

}  // namespace velmora
