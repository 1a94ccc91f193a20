// A scripted desktop with the permission granted, the tables installed and a rectangle to aim
// at, plus short builders for script events.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/globals.h"
#include "core/helper_error.h"
#include "core/request_token.h"
#include "input/input_operation.h"
#include "support/scripted_desktop.h"

namespace velmora::input_test {

using nlohmann::json;

inline constexpr std::int32_t hostPid = 77;

inline json move(double x, double y) { return {{"kind", "pointer_move"}, {"x", x}, {"y", y}}; }
inline json button(const char* name, bool pressed) {
  return {{"kind", "pointer_button"}, {"button", name}, {"pressed", pressed}};
}
inline json key(const char* name, bool pressed) {
  return {{"kind", "key"}, {"key", name}, {"pressed", pressed}};
}
inline json text(const std::string& value) { return {{"kind", "text"}, {"text", value}}; }
inline json scroll(json deltaX, json deltaY) {
  return {{"kind", "pointer_scroll"}, {"delta_x", deltaX}, {"delta_y", deltaY}};
}
inline json rectangle(int left, int top, int width, int height) {
  return {{"left", left}, {"top", top}, {"width", width}, {"height", height}};
}

class InputFixture : public ::testing::Test {
 protected:
  InputFixture() {
    installGlobals(hostPid);
    desktop.permissions.accessibility = true;
    desktop.pointer = platform::Point{50, 50};
  }

  // A script aimed at the rectangle (0, 0, 100, 100).
  static json inBounds(json events) {
    return {{"events", std::move(events)}, {"bounds", rectangle(0, 0, 100, 100)}};
  }
  // A braced list is always the array of its events: compilers differ on whether a one-element
  // list of json becomes an array or a copy of its element.
  static json inBounds(std::initializer_list<json> events) {
    return inBounds(json(std::vector<json>(events)));
  }

  json run(const json& args) { return injectInput(desktop, args, token); }

  // The error the request ends with; empty when it succeeds.
  std::optional<HelperError> failure(const json& args) {
    try {
      run(args);
      return std::nullopt;
    } catch (HelperError error) {
      return error;
    }
  }

  testing::ScriptedDesktop desktop;
  RequestToken token;
};

}  // namespace velmora::input_test
