#include "ctl/mcp/tool_schema.h"

#include <algorithm>
#include <cmath>

namespace velmora::ctl {
namespace {

using nlohmann::json;

std::string typeName(const json& value) {
  switch (value.type()) {
    case json::value_t::object:
      return "an object";
    case json::value_t::array:
      return "an array";
    case json::value_t::string:
      return "a string";
    case json::value_t::boolean:
      return "a boolean";
    case json::value_t::null:
      return "null";
    case json::value_t::number_float:
      return "a number with a fraction";
    default:
      return "a number";
  }
}

bool hasType(const json& value, const std::string& type) {
  if (type == "object") return value.is_object();
  if (type == "array") return value.is_array();
  if (type == "string") return value.is_string();
  if (type == "boolean") return value.is_boolean();
  if (type == "number") return value.is_number();
  if (type == "integer") {
    if (value.is_number_integer()) return true;
    // 3.0 is an integer to JSON Schema.
    return value.is_number_float() && std::isfinite(value.get<double>()) &&
           std::floor(value.get<double>()) == value.get<double>();
  }
  return false;
}

}  // namespace

std::size_t codePoints(const std::string& text) {
  std::size_t count = 0;
  for (unsigned char c : text) count += (c & 0xC0) != 0x80;
  return count;
}

std::string schemaProblem(const json& schema, const json& value, const std::string& path) {
  const std::string name = path.empty() ? "the arguments" : "'" + path + "'";
  if (const auto type = schema.find("type"); type != schema.end()) {
    if (!hasType(value, type->get<std::string>())) {
      const std::string wanted = type->get<std::string>();
      return name + " must be " +
             (wanted == "object" || wanted == "array" || wanted == "integer" ? "an " : "a ") +
             wanted + ", not " + typeName(value);
    }
  }
  if (const auto choices = schema.find("enum"); choices != schema.end()) {
    if (std::find(choices->begin(), choices->end(), value) == choices->end()) {
      std::string list;
      for (const auto& choice : *choices) list += (list.empty() ? "" : ", ") + choice.dump();
      return name + " must be one of " + list;
    }
  }
  if (value.is_number()) {
    const double number = value.get<double>();
    const auto bound = [&](const char* key) { return schema.value(key, json()); };
    if ((bound("minimum").is_number() && number < bound("minimum").get<double>()) ||
        (bound("maximum").is_number() && number > bound("maximum").get<double>())) {
      return name + " must be from " + bound("minimum").dump() + " to " + bound("maximum").dump();
    }
    if (bound("multipleOf").is_number() &&
        std::fmod(number, bound("multipleOf").get<double>()) != 0) {
      return name + " must be a multiple of " + bound("multipleOf").dump();
    }
  }
  if (value.is_string()) {
    const std::size_t length = codePoints(value.get<std::string>());
    if (length < schema.value("minLength", 0u)) return name + " must not be empty";
    if (schema.contains("maxLength") && length > schema["maxLength"].get<std::size_t>()) {
      return name + " is longer than " + schema["maxLength"].dump() + " characters";
    }
  }
  if (value.is_array()) {
    if (value.size() < schema.value("minItems", 0u)) {
      return name + " needs at least " + schema["minItems"].dump() + " items";
    }
    if (schema.contains("maxItems") && value.size() > schema["maxItems"].get<std::size_t>()) {
      return name + " takes at most " + schema["maxItems"].dump() + " items";
    }
    if (const auto items = schema.find("items"); items != schema.end()) {
      for (std::size_t i = 0; i < value.size(); ++i) {
        const std::string itemPath = (path.empty() ? "item" : path) + "[" + std::to_string(i) + "]";
        if (auto problem = schemaProblem(*items, value[i], itemPath); !problem.empty()) {
          return problem;
        }
      }
    }
  }
  if (value.is_object()) {
    const json properties = schema.value("properties", json::object());
    for (const auto& required : schema.value("required", json::array())) {
      if (!value.contains(required.get<std::string>())) {
        return (path.empty() ? "" : name + ": ") + "'" + required.get<std::string>() +
               "' is required";
      }
    }
    for (const auto& [key, member] : value.items()) {
      const std::string memberPath = path.empty() ? key : path + "." + key;
      if (!properties.contains(key)) {
        if (schema.value("additionalProperties", true) == false) {
          std::string known;
          for (const auto& [known_key, unused] : properties.items()) {
            known += (known.empty() ? "" : ", ") + known_key;
          }
          return "unknown argument '" + memberPath + "'" +
                 (known.empty() ? ": this tool takes none" : " (it takes " + known + ")");
        }
        continue;
      }
      if (auto problem = schemaProblem(properties[key], member, memberPath); !problem.empty()) {
        return problem;
      }
    }
  }
  return "";
}

}  // namespace velmora::ctl
