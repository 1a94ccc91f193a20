// The built helper in service mode, started as an unprivileged user the way the host starts it,
// and talked to one request at a time.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "capture/decoded_png.h"
#include "core/base64_decode.h"
#include "support/base64_encode.h"
#include "support/child_process.h"
#include "support/x_session.h"

namespace velmora::x11test {

constexpr unsigned unprivilegedUid = 64999;

// Input events as a host writes them.
inline nlohmann::json move(int x, int y) { return {{"kind", "pointer_move"}, {"x", x}, {"y", y}}; }
inline nlohmann::json button(bool pressed) {
  return {{"kind", "pointer_button"}, {"button", "primary"}, {"pressed", pressed}};
}
inline nlohmann::json key(const char* name, bool pressed) {
  return {{"kind", "key"}, {"key", name}, {"pressed", pressed}};
}

inline std::string uuid(int n) {
  char text[40];
  std::snprintf(text, sizeof text, "6f9619ff-8b86-d011-b42d-%012d", n);
  return text;
}

class Helper {
 public:
  using json = nlohmann::json;
  explicit Helper(const std::vector<std::string>& args = {}, unsigned uid = unprivilegedUid)
      : process_(testing::commandAsUser(VELMORA_HELPER_PATH, args, uid)) {}

  testing::ChildProcess& process() { return process_; }
  void send(const std::string& operation, const json& args = json::object()) {
    const auto id = uuid(++sent_);
    process_.write(
        testing::base64Encode(json{{"id", id}, {"operation", operation}, {"args", args}}.dump()) +
        "\n");
  }
  // The id of the last request sent.
  std::string lastId() const { return uuid(sent_); }
  // Cancels the request with that id; a cancel is never answered.
  void cancel(const std::string& id) {
    process_.write(testing::base64Encode(json{{"id", id}, {"operation", "cancel"}}.dump()) + "\n");
  }
  json answer(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto line = process_.readLine(timeout);
    return line ? json::parse(*line) : json();
  }
  // The result of one request; null json when it failed (the packet is kept in last).
  json call(const std::string& operation, const json& args = json::object()) {
    send(operation, args);
    last = answer();
    return last.value("ok", false) ? last["result"] : json();
  }
  // The wire code of the last failed request; empty when it succeeded.
  std::string lastError() const {
    if (last.value("ok", false) || !last.contains("error")) return "";
    return last["error"].is_string() ? last["error"].get<std::string>() : last["error"].dump();
  }
  json last;

 private:
  testing::ChildProcess process_;
  int sent_ = 0;
};

inline nlohmann::json rowFor(const nlohmann::json& rows, std::uint32_t window) {
  for (const auto& row : rows) {
    if (row["windowId"] == std::to_string(window)) return row;
  }
  return nlohmann::json();
}

// The fixture's row, focused through the helper (checked against the session's active window),
// ready to take input aimed at it.
inline nlohmann::json focusedRow(Helper& helper, testing::XSession& session,
                                 testing::FixtureClient& fixture) {
  nlohmann::json row;
  EXPECT_TRUE(testing::eventually([&] {
    row = rowFor(helper.call("list", {{"limit", 256}}), fixture.window);
    return row.is_object();
  })) << helper.last;
  EXPECT_EQ(helper.call("focus", {{"expected", row}}), true) << helper.last;
  EXPECT_TRUE(testing::eventually([&] { return session.activeWindow() == fixture.window; }));
  row["focused"] = true;
  return row;
}

// "launch" of an "apps" record; the pids of the windows it reports are added to launched, so that
// the test can stop them.
inline nlohmann::json launchTracked(Helper& helper, const nlohmann::json& record,
                                    std::vector<int>& launched) {
  auto result = helper.call("launch", {{"app", record}, {"waitMs", 5000}});
  if (!result.is_object()) return result;
  for (const auto& row : result.value("windows", nlohmann::json::array())) {
    launched.push_back(row["processId"].get<int>());
  }
  return result;
}

// The image of a "capture" result (an empty one, and a test failure, when it holds no PNG).
inline testing::DecodedPng decodedOf(const nlohmann::json& result) {
  const auto bytes = base64Decode(result.value("png", std::string()));
  const auto png = testing::decodePng(bytes.value_or(""));
  EXPECT_TRUE(png.has_value());
  return png.value_or(testing::DecodedPng{});
}

}  // namespace velmora::x11test
