#include "ctl/mcp/helper_tools.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>

#include "ctl/link/exit_status.h"
#include "ctl/link/input_scripts.h"
#include "ctl/link/pretty_output.h"

namespace velmora::ctl {
namespace {

using nlohmann::json;

constexpr int listAllLimit = 256;
// Text goes to the helper in scripts of this many UTF-16 units: small enough that progress and a
// cancel are felt within a fraction of a second, large enough that a long text costs few
// round trips.
constexpr std::size_t typingChunkUnits = 256;
// A launch may take this long before its window wait starts.
constexpr int launchStartMs = 15000;

// A failure the caller can act on: answered as a result with isError, never as a protocol error.
struct ToolError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string number(double value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

// --- the call: helper requests, their failures as sentences ---------------------------------

std::string refusal(const std::string& code) {
  const bool root = ::geteuid() == 0;
  if (root && code != "canceled" && code != "invalid_request") {
    return "the helper does not act as root: run velmora-ctl mcp as an ordinary user";
  }
  if (code == "permission_accessibility_required") {
    return "the helper may not read or drive windows here: no X display is reachable from it "
           "(is DISPLAY set for the MCP server?) or it cannot post input";
  }
  if (code == "permission_screen_recording_required") {
    return "the helper may not capture the screen here: no display is reachable from it (is "
           "DISPLAY set for the MCP server?)";
  }
  if (code == "permission_secure_input_active") {
    return "an input safety guard refused it: a password field has focus, the screen is locked or "
           "the host application is in the way; nothing was typed from there on";
  }
  if (code == "canceled") return "it was cancelled";
  if (code == "invalid_request") return "the helper refused the arguments as invalid";
  return "the helper could not do it; list_windows and list_displays show the desktop as it is";
}

struct Target {
  json expected;  // the window's fresh row, or null
  json bounds;    // the rectangle input is confined to
  std::string description;
};

bool holdsPoint(const json& bounds, double x, double y) {
  const auto get = [&](const char* key) { return bounds.value(key, 0.0); };
  return x >= get("left") && x < get("left") + get("width") && y >= get("top") &&
         y < get("top") + get("height");
}

class Call {
 public:
  Call(HelperLink& helper, ToolCall& call, CallReporter& reporter)
      : helper_(helper), call_(call), reporter_(reporter), args_(call.arguments) {}

  json run();

 private:
  Answer ask(const std::string& operation, const json& args, int extraMs = 0,
             const std::function<void(int)>& tick = {}) {
    try {
      return helper_.call(operation, args, call_.cancelled, extraMs, tick);
    } catch (const HelperUnavailable& error) {
      reporter_.log(LogLevel::error, error.what());
      throw ToolError(std::string(error.what()) + "; it is started again on the next call");
    }
  }
  // The result, or a ToolError that says what happened and what to do. whenFailed explains an
  // operation_failed or invalid_request answer better than the code can.
  json require(const std::string& operation, const json& args, const std::string& what,
               const std::string& whenFailed = "", int extraMs = 0,
               const std::function<void(int)>& tick = {}) {
    const Answer answer = ask(operation, args, extraMs, tick);
    if (answer.ok) return answer.result;
    const bool explained = !whenFailed.empty() && (answer.error == "operation_failed" ||
                                                   answer.error == "invalid_request");
    if (explained && ::geteuid() != 0) {
      throw ToolError(whenFailed + " (the helper answered " + answer.error + ")");
    }
    throw ToolError(what + " failed: " + refusal(answer.error) + " (the helper answered " +
                    answer.error + ")");
  }

  std::string text(const char* name) const { return args_.value(name, std::string()); }
  double coordinateArg(const json& object, const char* name) const {
    return object.value(name, 0.0);
  }

  json windowRow(const std::string& given);
  Target windowTarget(const std::string& given);
  Target pointTarget(const std::vector<std::pair<double, double>>& points);
  Target keyboardTarget();
  long long post(const Target& target, const json& events);

  json screenshot();
  json listWindows();
  json listDisplays();
  json focusWindow();
  json click();
  json movePointer();
  json drag();
  json scroll();
  json typeText();
  json key();
  json listApps();
  json launchApp();

  HelperLink& helper_;
  ToolCall& call_;
  CallReporter& reporter_;
  const json& args_;
};

json textContent(const std::string& text) { return {{"type", "text"}, {"text", text}}; }

json success(const std::string& text, json structured = nullptr) {
  json result{{"content", json::array({textContent(text)})}};
  if (!structured.is_null()) result["structuredContent"] = std::move(structured);
  return result;
}

std::string windowLine(const json& row) {
  std::string line = "window " + cellText(row.value("windowId", json("?")));
  line += "  pid " + cellText(row.value("processId", json("?")));
  line += "  bounds " + boundsText(row.value("bounds", json()));
  if (row.value("focused", json()) == true) line += "  focused";
  if (row.value("enabled", json()) == false) line += "  disabled";
  line +=
      "  " +
      json(row.value("title", std::string())).dump(-1, ' ', false, json::error_handler_t::replace);
  return line;
}

// What a caller needs of a row; the identity and process marker only matter to the helper, which
// gets a fresh row whenever a tool aims at the window.
json publicRow(json row) {
  if (row.is_object()) {
    row.erase("identity");
    row.erase("processStartTicks");
  }
  return row;
}

json Call::windowRow(const std::string& given) {
  const auto id = canonicalWindowId(given);
  if (!id) {
    throw ToolError("window_id '" + given +
                    "' is not a window id: give the decimal id list_windows shows, or 0x hex");
  }
  const json rows = require("list", {{"limit", listAllLimit}}, "listing the windows");
  for (const auto& row : rows) {
    if (row.is_object() && row.value("windowId", json()) == *id) return row;
  }
  throw ToolError("window " + given +
                  " is not among the on-screen windows (closed, minimized or never there): call "
                  "list_windows for the current ids");
}

Target Call::windowTarget(const std::string& given) {
  Target target;
  target.expected = windowRow(given);
  target.bounds = target.expected.value("bounds", json::object());
  target.description = "window " + given;
  return target;
}

Target Call::pointTarget(const std::vector<std::pair<double, double>>& points) {
  Target target;
  if (args_.contains("window_id")) {
    target = windowTarget(text("window_id"));
  } else {
    const json displays = require("displays", json::object(), "listing the displays");
    const auto [x, y] = points.front();
    for (const auto& display : displays) {
      const json bounds = display.value("bounds", json());
      if (bounds.is_object() && holdsPoint(bounds, x, y)) {
        target.bounds = bounds;
        target.description = "display " + cellText(display.value("displayId", json("?")));
        break;
      }
    }
    if (target.bounds.is_null()) {
      throw ToolError("no display holds the point (" + number(x) + ", " + number(y) +
                      "): coordinates are desktop points; list_displays gives the bounds");
    }
  }
  for (const auto& [x, y] : points) {
    if (!holdsPoint(target.bounds, x, y)) {
      throw ToolError("the point (" + number(x) + ", " + number(y) + ") lies outside " +
                      target.description + " (bounds " + boundsText(target.bounds) +
                      "): coordinates are desktop points, not relative to the window");
    }
  }
  return target;
}

Target Call::keyboardTarget() {
  if (args_.contains("window_id")) return windowTarget(text("window_id"));
  // Keys and text go to whatever has the focus; the main display is only the guard's rectangle.
  const json displays = require("displays", json::object(), "listing the displays");
  for (const auto& display : displays) {
    if (display.value("isMain", json()) == true) {
      return {nullptr, display.value("bounds", json::object()), "the focused window"};
    }
  }
  throw ToolError("the helper lists no main display: is DISPLAY set for the MCP server?");
}

long long Call::post(const Target& target, const json& events) {
  json args{{"events", events}};
  std::string whenFailed;
  if (!target.expected.is_null()) {
    args["expected"] = target.expected;
    whenFailed = target.expected.value("focused", json()) == false
                     ? target.description + " is not focused: call focus_window first"
                     : target.description +
                           " changed, moved, closed or lost the focus: call list_windows, then "
                           "focus_window";
  } else {
    args["bounds"] = target.bounds;
  }
  const json result = require("input", args, "input to " + target.description, whenFailed);
  return result.value("observedEventCount", 0LL);
}

json Call::screenshot() {
  if (args_.contains("window_id") && args_.contains("display_id")) {
    throw ToolError("give window_id or display_id, not both");
  }
  json args;
  std::string description;
  std::string whenFailed;
  if (args_.contains("window_id")) {
    const Target target = windowTarget(text("window_id"));
    args = {{"expected", target.expected}};
    description = target.description;
    whenFailed = description +
                 " changed, moved or closed while it was captured: call "
                 "list_windows and try again";
  } else {
    const std::string display = args_.value("display_id", std::string("main"));
    args = {{"displayId", display}};
    description = "display " + display;
    whenFailed = "display_id '" + display +
                 "' names no display: give \"main\" or an id from "
                 "list_displays";
  }
  const json result = require("capture", args, "capturing " + description, whenFailed);
  if (!result.is_object() || !result.contains("png") || !result["png"].is_string()) {
    throw ToolError("the helper's capture holds no image");
  }
  const std::string summary = description + ": " + cellText(result.value("pixelWidth", json("?"))) +
                              "x" + cellText(result.value("pixelHeight", json("?"))) +
                              " pixels; bounds " + boundsText(result.value("bounds", json())) +
                              " in desktop points";
  return {{"content",
           json::array({{{"type", "image"}, {"data", result["png"]}, {"mimeType", "image/png"}},
                        textContent(summary)})}};
}

json Call::listWindows() {
  json rows = json::array();
  for (const auto& row : require("list", {{"limit", listAllLimit}}, "listing the windows")) {
    rows.push_back(publicRow(row));
  }
  std::string out =
      rows.empty() ? "no windows" : std::to_string(rows.size()) + " windows, front to back:";
  for (const auto& row : rows) (out += '\n') += windowLine(row);
  return success(out, {{"windows", rows}});
}

json Call::listDisplays() {
  const json displays = require("displays", json::object(), "listing the displays");
  std::string out = displays.empty() ? "no displays" : "";
  for (const auto& display : displays) {
    if (!out.empty()) out += "\n";
    out += "display " + cellText(display.value("displayId", json("?")));
    if (display.value("isMain", json()) == true) out += " (main)";
    out += "  bounds " + boundsText(display.value("bounds", json())) + "  " +
           cellText(display.value("pixelWidth", json("?"))) + "x" +
           cellText(display.value("pixelHeight", json("?"))) + " pixels  scale " +
           cellText(display.value("scaleFactor", json("?")));
  }
  return success(out, {{"displays", displays}});
}

json Call::focusWindow() {
  const Target target = windowTarget(text("window_id"));
  const json focused =
      require("focus", {{"expected", target.expected}}, "focusing " + target.description,
              target.description + " changed or closed: call list_windows");
  if (focused != true) {
    throw ToolError(target.description +
                    " did not take the focus (its application may refuse it): try again, or "
                    "click into it");
  }
  return success(target.description + " is focused");
}

std::string helperButton(const std::string& button) {
  return button == "right" ? "secondary" : button == "middle" ? "middle" : "primary";
}

json Call::click() {
  const double x = coordinateArg(args_, "x"), y = coordinateArg(args_, "y");
  const Target target = pointTarget({{x, y}});
  const std::string button = helperButton(args_.value("button", std::string("left")));
  const int count = args_.value("count", 1);
  json events = json::array({moveEvent(x, y)});
  for (int i = 0; i < count; ++i) {
    events.push_back({{"kind", "pointer_button"}, {"button", button}, {"pressed", true}});
    events.push_back({{"kind", "pointer_button"}, {"button", button}, {"pressed", false}});
  }
  post(target, events);
  return success(std::string(count == 1   ? "clicked"
                             : count == 2 ? "double-clicked"
                                          : "triple-clicked") +
                 " at (" + number(x) + ", " + number(y) + ") in " + target.description);
}

json Call::movePointer() {
  const double x = coordinateArg(args_, "x"), y = coordinateArg(args_, "y");
  const Target target = pointTarget({{x, y}});
  post(target, json::array({moveEvent(x, y)}));
  return success("moved the pointer to (" + number(x) + ", " + number(y) + ") in " +
                 target.description);
}

json Call::drag() {
  const json& from = args_["from"];
  const json& to = args_["to"];
  const double x0 = coordinateArg(from, "x"), y0 = coordinateArg(from, "y");
  const double x1 = coordinateArg(to, "x"), y1 = coordinateArg(to, "y");
  const Target target = pointTarget({{x0, y0}, {x1, y1}});
  const std::string button = helperButton(args_.value("button", std::string("left")));
  // A move on the way, so that applications that look for motion with the button held see one.
  const json events =
      json::array({moveEvent(x0, y0),
                   {{"kind", "pointer_button"}, {"button", button}, {"pressed", true}},
                   moveEvent((x0 + x1) / 2, (y0 + y1) / 2),
                   moveEvent(x1, y1),
                   {{"kind", "pointer_button"}, {"button", button}, {"pressed", false}}});
  post(target, events);
  return success("dragged from (" + number(x0) + ", " + number(y0) + ") to (" + number(x1) + ", " +
                 number(y1) + ") in " + target.description);
}

json Call::scroll() {
  const double x = coordinateArg(args_, "x"), y = coordinateArg(args_, "y");
  const long long dx = args_.value("dx", 0LL), dy = args_.value("dy", 0LL);
  if (dx == 0 && dy == 0) throw ToolError("give dx or dy: pixels to scroll, in steps of 120");
  const Target target = pointTarget({{x, y}});
  json events = json::array({moveEvent(x, y)});
  // The helper takes at most 1200 pixels a step.
  for (auto [left, vertical] : {std::pair{dy, true}, std::pair{dx, false}}) {
    while (left != 0) {
      const long long step = std::max(-1200LL, std::min(1200LL, left));
      events.push_back({{"kind", "pointer_scroll"},
                        {"delta_x", vertical ? 0 : step},
                        {"delta_y", vertical ? step : 0}});
      left -= step;
    }
  }
  post(target, events);
  return success("scrolled by dx " + std::to_string(dx) + ", dy " + std::to_string(dy) +
                 " pixels at (" + number(x) + ", " + number(y) + ") in " + target.description);
}

json Call::typeText() {
  const std::string typed = text("text");
  std::vector<TypingStep> steps;
  try {
    steps = typingSteps(typed, typingChunkUnits);
  } catch (const CtlFailure& failure) {
    throw ToolError(failure.what());
  }
  std::size_t total = 0;
  for (const auto& step : steps) total += step.units;
  const Target target = keyboardTarget();
  std::size_t done = 0;
  for (const auto& step : steps) {
    post(target, step.events);
    done += step.units;
    if (steps.size() > 1) {
      reporter_.progress(static_cast<double>(done), static_cast<double>(total),
                         "typed " + std::to_string(done) + " of " + std::to_string(total));
    }
  }
  return success("typed " + std::to_string(codePoints(typed)) + " characters into " +
                 target.description);
}

json Call::key() {
  std::vector<std::vector<std::string>> combinations;
  std::istringstream words(text("keys"));
  for (std::string word; words >> word;) {
    try {
      combinations.push_back(parseKeyCombination(word));
    } catch (const CtlFailure& failure) {
      throw ToolError(failure.what());
    }
  }
  if (combinations.empty()) throw ToolError("keys names no key: give one such as \"enter\"");
  const json events = keyEvents(combinations);
  if (events.size() > 128)
    throw ToolError("too many keys for one call: at most 128 presses and releases");
  const Target target = keyboardTarget();
  post(target, events);
  return success("pressed " + text("keys") + " in " + target.description);
}

json Call::listApps() {
  const json apps = require("apps", json::object(), "listing the applications");
  std::string out = apps.empty() ? "no launchable applications" : "";
  for (const auto& app : apps) {
    if (!out.empty()) out += "\n";
    out += cellText(app.value("bundleId", json("?"))) + "  " +
           json(app.value("name", std::string()))
               .dump(-1, ' ', false, json::error_handler_t::replace) +
           "  " + cellText(app.value("path", json("?")));
  }
  return success(out, {{"apps", apps}});
}

json Call::launchApp() {
  const std::string bundleId = text("bundle_id");
  const int waitMs = args_.value("wait_ms", 5000);
  json record;
  for (const auto& app : require("apps", json::object(), "listing the applications")) {
    if (app.is_object() && app.value("bundleId", json()) == bundleId) {
      record = app;
      break;
    }
  }
  if (record.is_null()) {
    throw ToolError("no launchable application has the bundle id '" + bundleId +
                    "': call list_apps for the ids");
  }
  const std::string name = cellText(record.value("name", json(bundleId)));
  int reported = -1;
  const auto tick = [&](int waitedMs) {
    if (waitedMs / 1000 <= reported) return;
    reported = waitedMs / 1000;
    reporter_.progress(
        reported, std::nullopt,
        "waiting for " + name + " to start and show a window (" + std::to_string(reported) + " s)");
  };
  const json result = require("launch", {{"app", record}, {"waitMs", waitMs}}, "launching " + name,
                              "", launchStartMs + waitMs,
                              call_.progressToken.is_null() ? std::function<void(int)>() : tick);
  if (result.value("launched", json()) != true) {
    const std::string reason = cellText(result.value("reason", json("?")));
    throw ToolError(name + " was not launched (" + reason + "): " +
                    (reason == "unavailable"
                         ? "it is no longer among the launchable applications; call list_apps"
                         : "it failed to start or did not start within 15 seconds"));
  }
  json windows = json::array();
  for (const auto& row : result.value("windows", json::array())) windows.push_back(publicRow(row));
  std::string out = "launched " + name;
  if (windows.empty()) {
    out += "; no window within " + std::to_string(waitMs) + " ms: call list_windows later";
  } else {
    out += "; its windows:";
    for (const auto& row : windows) (out += '\n') += windowLine(row);
  }
  return success(out, {{"launched", true}, {"windows", windows}});
}

json Call::run() {
  static const std::map<std::string, json (Call::*)()> table{
      {"screenshot", &Call::screenshot},
      {"list_windows", &Call::listWindows},
      {"list_displays", &Call::listDisplays},
      {"focus_window", &Call::focusWindow},
      {"click", &Call::click},
      {"move_pointer", &Call::movePointer},
      {"drag", &Call::drag},
      {"scroll", &Call::scroll},
      {"type_text", &Call::typeText},
      {"key", &Call::key},
      {"list_apps", &Call::listApps},
      {"launch_app", &Call::launchApp},
  };
  const auto entry = table.find(call_.name);
  if (entry == table.end()) throw ToolError("no such tool: " + call_.name);
  return (this->*entry->second)();
}

}  // namespace

json HelperTools::run(ToolCall& call, CallReporter& reporter) {
  try {
    Call one(helper_, call, reporter);
    json result = one.run();
    return result;
  } catch (const ToolError& error) {
    reporter.log(LogLevel::info, call.name + ": " + error.what());
    return {{"content", json::array({textContent(error.what())})}, {"isError", true}};
  }
}

}  // namespace velmora::ctl
