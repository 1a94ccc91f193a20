// A stand-in for the helper on a desktop with one display and two windows, speaking the wire
// protocol with fixed answers. It records every request it decodes (one JSON line each) in the
// file named by $FAKE_HELPER_LOG, so tests see exactly what velmora-ctl sent.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "ctl/link/wire_codec.h"

namespace {

using nlohmann::json;

json identity() {
  return {{"uid", 1000},
          {"consoleSession", true},
          {"elevated", false},
          {"accessibilityGranted", true},
          {"screenRecordingGranted", true}};
}

json windowRow(const char* id, int pid, const char* title, int left, int top, bool focused) {
  return {{"windowId", id},
          {"processId", pid},
          {"processStartTicks", "1700000000250"},
          {"title", title},
          {"enabled", true},
          {"focused", focused},
          {"bounds", {{"left", left}, {"top", top}, {"width", 400}, {"height", 300}}},
          {"identity", identity()}};
}

json rows() {
  return json::array({windowRow("27262979", 4242, "xedit", 100, 50, true),
                      windowRow("5", 77, "Editor — notes", 0, 0, false)});
}

const std::string pngBytes = std::string("\x89PNG\r\n\x1a\n", 8) + "fake image data";

json answer(const std::string& operation, const json& args) {
  if (operation == "identity") return identity();
  if (operation == "displays") {
    return json::array({{{"displayId", "1"},
                         {"isMain", true},
                         {"scaleFactor", 1.0},
                         {"bounds", {{"left", 0}, {"top", 0}, {"width", 1280}, {"height", 800}}},
                         {"pixelWidth", 1280},
                         {"pixelHeight", 800}}});
  }
  if (operation == "apps") {
    return json::array({{{"source", "applications"},
                         {"path", "/usr/share/applications/xedit.app"},
                         {"target", "/usr/bin/xedit"},
                         {"bundleId", "org.x.xedit"},
                         {"name", "Xedit"},
                         {"publisher", ""},
                         {"launchSha256", "ab"}}});
  }
  if (operation == "launch") return {{"launched", true}, {"windows", json::array({rows()[0]})}};
  if (operation == "list") {
    json out = rows();
    if (args.value("limit", 0) < 2) out.erase(1);
    return out;
  }
  const json expected = args.value("expected", json());
  const bool known = expected == rows()[0] || expected == rows()[1];
  if (operation == "observe") return known ? expected : json();
  if (operation == "focus") return known && expected["windowId"] == "27262979";
  if (operation == "capture") {
    return {{"png", velmora::ctl::base64Encode(pngBytes)},
            {"pixelWidth", 400},
            {"pixelHeight", 300},
            {"bounds", expected.is_object() ? expected["bounds"] : json{{"left", 0}}}};
  }
  if (operation == "input") return {{"observedEventCount", args["events"].size()}};
  throw std::string("invalid_request");
}

}  // namespace

int main() {
  const char* logPath = std::getenv("FAKE_HELPER_LOG");
  std::ofstream log(logPath ? logPath : "/dev/null", std::ios::app);
  std::cout << R"({"ready":true})" << std::endl;
  json hanging;
  for (std::string line; std::getline(std::cin, line);) {
    const auto decoded = velmora::ctl::base64Decode(line);
    if (!decoded) return 0;
    const json request = json::parse(*decoded, nullptr, false);
    if (!request.is_object()) return 0;
    log << request.dump() << std::endl;
    const std::string operation = request.value("operation", "");
    // A launch told to wait very long hangs until it is cancelled.
    if (operation == "cancel") {
      if (request["id"] == hanging) {
        std::cout << json{{"id", hanging}, {"ok", false}, {"error", "canceled"}}.dump()
                  << std::endl;
      }
      continue;
    }
    // A stalled request is never answered, not even when cancelled.
    if (operation == "stall") continue;
    if (operation == "launch" && request["args"].value("waitMs", 0) > 20000) {
      hanging = request["id"];
      continue;
    }
    json packet{{"id", request["id"]}};
    try {
      packet["result"] = answer(operation, request.value("args", json::object()));
      packet["ok"] = true;
    } catch (const std::string& code) {
      packet["ok"] = false;
      packet["error"] = code;
    }
    std::cout << packet.dump() << std::endl;
  }
}
