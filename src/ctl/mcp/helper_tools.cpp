#include "ctl/mcp/helper_tools.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <thread>

#include "ctl/link/exit_status.h"
#include "ctl/link/input_scripts.h"
#include "ctl/link/pretty_output.h"
#include "ctl/link/wire_codec.h"
#include "ctl/mcp/model_keys.h"
#include "ctl/mcp/screenshot_image.h"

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

// The start of UTF-8 text that covers `units` UTF-16 code units.
std::string utf16Prefix(const std::string& text, std::size_t units) {
  std::size_t at = 0, counted = 0;
  while (at < text.size() && counted < units) {
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    counted += length == 4 ? 2 : 1;
    at = std::min(text.size(), at + length);
  }
  return text.substr(0, at);
}

// The last `count` characters of UTF-8 text.
std::string utf8Tail(const std::string& text, std::size_t count) {
  std::size_t at = text.size();
  while (at > 0 && count > 0) {
    --at;
    if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) --count;
  }
  return text.substr(at);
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
  Call(HelperLink& helper, ImageSpace& lastShot, PointerSpot& lastPointer, ToolCall& call,
       CallReporter& reporter)
      : helper_(helper),
        lastShot_(&lastShot),
        lastPointer_(&lastPointer),
        call_(call),
        reporter_(reporter),
        args_(call.arguments) {}

  json run();

 private:
  Answer ask(const std::string& operation, const json& args, int extraMs = 0,
             const std::function<void(int)>& tick = {}) {
    try {
      return helper_.call(operation, args, call_.cancelled, extraMs, tick);
    } catch (const HelperUnavailable& error) {
      reporter_.log(LogLevel::error, error.what());
      if (error.explained) throw ToolError(error.what());
      throw ToolError(std::string(error.what()) + "; a fresh helper is started on the next call");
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
  // A coordinate in desktop points: as given, or mapped from the last screenshot's pixels.
  double coordinateArg(const json& object, const char* name) const {
    const double value = object.value(name, 0.0);
    if (args_.value("coordinate_space", std::string("desktop")) != "screenshot") return value;
    const ImageSpace& shot = *lastShot_;
    if (!shot.valid) {
      throw ToolError(
          "coordinate_space \"screenshot\" maps the last screenshot's pixels, and there has been "
          "no screenshot yet: take one, or give desktop points");
    }
    // The desktop point at the centre of what the image pixel shows (the pixel itself when the
    // image was not shrunk).
    const bool across = std::string_view(name) == "x";
    const double ratio = across ? shot.width / shot.imageWidth : shot.height / shot.imageHeight;
    return (across ? shot.left : shot.top) + std::floor((value + 0.5) * ratio);
  }

  json windowRow(const std::string& given);
  Target windowTarget(const std::string& given);
  Target pointTarget(const std::vector<std::pair<double, double>>& points);
  Target keyboardTarget();
  long long post(const Target& target, const json& events);

  json screenshot();
  json screenshotOf(const json& shot);
  // Sleeps, in steps that notice a cancel.
  void pause(int ms);
  json withScreenshotAfter(json result);
  json modifierEvents(bool pressed) const;
  json cursorPosition();
  json wait();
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
  ImageSpace* lastShot_;
  PointerSpot* lastPointer_;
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
  for (const auto& event : events) {
    if (event.value("kind", std::string()) == "pointer_move") {
      *lastPointer_ = {true, event.value("x", 0.0), event.value("y", 0.0)};
    }
  }
  return result.value("observedEventCount", 0LL);
}

// The target size a screenshot is shrunk to: what was asked, else a long edge of at most 1568
// pixels and at most 1.15 megapixels, which vision models take without resizing on their own.
std::pair<int, int> targetSize(const json& args, int width, int height) {
  double factor = 1.0;
  if (args.contains("scale")) {
    factor = args["scale"].get<double>();
  } else if (args.contains("max_width") || args.contains("max_height")) {
    if (args.contains("max_width"))
      factor = std::min(factor, args["max_width"].get<double>() / width);
    if (args.contains("max_height")) {
      factor = std::min(factor, args["max_height"].get<double>() / height);
    }
  } else {
    factor = std::min({1.0, 1568.0 / std::max(width, height),
                       std::sqrt(1.15e6 / (static_cast<double>(width) * height))});
  }
  factor = std::min(factor, 1.0);
  return {std::max(1, static_cast<int>(std::lround(width * factor))),
          std::max(1, static_cast<int>(std::lround(height * factor)))};
}

json Call::screenshot() { return screenshotOf(args_); }

json Call::screenshotOf(const json& shot) {
  const json& args_ = shot;  // this screenshot's arguments, not the call's
  if (args_.contains("window_id") && args_.contains("display_id")) {
    throw ToolError("give window_id or display_id, not both");
  }
  if (args_.contains("scale") && (args_.contains("max_width") || args_.contains("max_height"))) {
    throw ToolError("give scale or max_width/max_height, not both");
  }
  json args;
  std::string description;
  std::string whenFailed;
  if (args_.contains("window_id")) {
    const Target target = windowTarget(args_.value("window_id", std::string()));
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
  const std::string& base64 = result["png"].get_ref<const std::string&>();
  const auto png = base64Decode(base64);
  const auto size = png ? pngSize(*png) : std::nullopt;
  if (!size) throw ToolError("the helper's capture holds no image");
  // The captured rectangle in desktop points, and pixels per point in each direction.
  const json bounds = result.value("bounds", json::object());
  double left = bounds.value("left", 0.0), top = bounds.value("top", 0.0);
  double width = bounds.value("width", static_cast<double>(size->first));
  double height = bounds.value("height", static_cast<double>(size->second));
  const double perPointX = width > 0 ? size->first / width : 1.0;
  const double perPointY = height > 0 ? size->second / height : 1.0;
  // The capture's pixels to keep.
  int px0 = 0, py0 = 0, px1 = size->first, py1 = size->second;
  if (args_.contains("region")) {
    const json& region = args_["region"];
    const double rx = region["x"].get<double>(), ry = region["y"].get<double>();
    const double rw = region["width"].get<double>(), rh = region["height"].get<double>();
    const double x0 = std::max(rx, left), y0 = std::max(ry, top);
    const double x1 = std::min(rx + rw, left + width), y1 = std::min(ry + rh, top + height);
    if (x1 - x0 < 1 || y1 - y0 < 1) {
      throw ToolError("the region " +
                      boundsText({{"left", rx}, {"top", ry}, {"width", rw}, {"height", rh}}) +
                      " lies outside " + description + " (bounds " + boundsText(bounds) +
                      "); the region is in desktop points");
    }
    px0 = static_cast<int>(std::floor((x0 - left) * perPointX));
    py0 = static_cast<int>(std::floor((y0 - top) * perPointY));
    px1 = std::min(size->first, static_cast<int>(std::ceil((x1 - left) * perPointX)));
    py1 = std::min(size->second, static_cast<int>(std::ceil((y1 - top) * perPointY)));
    left += px0 / perPointX;
    top += py0 / perPointY;
    width = (px1 - px0) / perPointX;
    height = (py1 - py0) / perPointY;
  }
  const auto [outWidth, outHeight] = targetSize(args_, px1 - px0, py1 - py0);
  const std::string format = args_.value("format", std::string("png"));
  const int quality = args_.value("quality", 80);
  const bool unchanged = format == "png" && px0 == 0 && py0 == 0 && px1 == size->first &&
                         py1 == size->second && outWidth == size->first &&
                         outHeight == size->second;
  std::string data;  // base64
  std::size_t bytes = 0;
  if (unchanged) {
    // The helper's own PNG, as it came.
    data = base64;
    bytes = png->size();
  } else {
    std::string encoded;
    try {
      RgbImage image = decodePng(*png);
      if (px1 - px0 != image.width || py1 - py0 != image.height) {
        image = crop(image, px0, py0, px1 - px0, py1 - py0);
      }
      image = shrink(image, outWidth, outHeight);
      encoded = format == "jpeg" ? encodeJpeg(image, quality) : encodePng(image);
    } catch (const std::exception& error) {
      throw ToolError(error.what());
    }
    data = base64Encode(encoded);
    bytes = encoded.size();
  }
  struct {
    int width, height;
  } image{outWidth, outHeight};
  // What a pointer tool given coordinate_space "screenshot" maps image pixels through.
  *lastShot_ = {true, left, top, width, height, image.width, image.height, description};
  const double scale = image.width / width;
  const json rectangle{{"left", left}, {"top", top}, {"width", width}, {"height", height}};
  const std::string summary =
      description + ": the desktop rectangle " + boundsText(rectangle) +
      " (left,top widthxheight, in points) shown as " + std::to_string(image.width) + "x" +
      std::to_string(image.height) + " pixels, " + number(scale) +
      " image pixels per point. To point at what you see here, give pointer tools this image's "
      "pixel coordinates with coordinate_space \"screenshot\"; in desktop points that is x = " +
      number(left) + " + image_x / " + number(scale) + ", y = " + number(top) + " + image_y / " +
      number(image.height / height) + ".";
  const std::string mime = format == "jpeg" ? "image/jpeg" : "image/png";
  return {
      {"content", json::array({{{"type", "image"}, {"data", std::move(data)}, {"mimeType", mime}},
                               textContent(summary)})},
      {"structuredContent",
       {{"rect", rectangle},
        {"imageWidth", image.width},
        {"imageHeight", image.height},
        {"scale", scale},
        {"format", format},
        {"bytes", bytes},
        {"capturedPixelWidth", result.value("pixelWidth", json())},
        {"capturedPixelHeight", result.value("pixelHeight", json())}}}};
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
  for (const auto& down : modifierEvents(true)) events.push_back(down);
  for (int i = 0; i < count; ++i) {
    events.push_back({{"kind", "pointer_button"}, {"button", button}, {"pressed", true}});
    events.push_back({{"kind", "pointer_button"}, {"button", button}, {"pressed", false}});
  }
  for (const auto& up : modifierEvents(false)) events.push_back(up);
  post(target, events);
  std::string held;
  for (const auto& key : args_.value("modifiers", json::array()))
    held += key.get<std::string>() + "-";
  return success(held +
                 (count == 1   ? "clicked"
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
  std::vector<std::pair<double, double>> points;
  if (args_.contains("path")) {
    if (args_.contains("from") || args_.contains("to")) {
      throw ToolError("give from and to, or path, not both");
    }
    for (const auto& at : args_["path"]) {
      points.emplace_back(coordinateArg(at, "x"), coordinateArg(at, "y"));
    }
  } else {
    if (!args_.contains("from") || !args_.contains("to")) {
      throw ToolError("give from and to (two points), or path (2 to 64 points)");
    }
    const json& from = args_["from"];
    const json& to = args_["to"];
    points = {{coordinateArg(from, "x"), coordinateArg(from, "y")},
              {coordinateArg(to, "x"), coordinateArg(to, "y")}};
    // A move on the way, so that applications that look for motion with the button held see one.
    points.insert(points.begin() + 1, {(points[0].first + points[1].first) / 2,
                                       (points[0].second + points[1].second) / 2});
  }
  const Target target = pointTarget(points);
  const std::string button = helperButton(args_.value("button", std::string("left")));
  json events = json::array({moveEvent(points.front().first, points.front().second)});
  for (const auto& down : modifierEvents(true)) events.push_back(down);
  events.push_back({{"kind", "pointer_button"}, {"button", button}, {"pressed", true}});
  for (std::size_t i = 1; i < points.size(); ++i) {
    events.push_back(moveEvent(points[i].first, points[i].second));
  }
  events.push_back({{"kind", "pointer_button"}, {"button", button}, {"pressed", false}});
  for (const auto& up : modifierEvents(false)) events.push_back(up);
  post(target, events);
  return success("dragged from (" + number(points.front().first) + ", " +
                 number(points.front().second) + ") to (" + number(points.back().first) + ", " +
                 number(points.back().second) + ") through " + std::to_string(points.size()) +
                 " points in " + target.description);
}

json Call::modifierEvents(bool pressed) const {
  json events = json::array();
  const json held = args_.value("modifiers", json::array());
  std::vector<std::string> keys;
  for (const auto& key : held) {
    const std::string name = key.get<std::string>();
    if (std::find(keys.begin(), keys.end(), name) == keys.end()) keys.push_back(name);
  }
  if (!pressed) std::reverse(keys.begin(), keys.end());
  for (const auto& key : keys)
    events.push_back({{"kind", "key"}, {"key", key}, {"pressed", pressed}});
  return events;
}

void Call::pause(int ms) {
  using Clock = std::chrono::steady_clock;
  const auto until = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < until) {
    if (call_.cancelled) throw CallCancelled();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(20)));
  }
  if (call_.cancelled) throw CallCancelled();
}

json Call::withScreenshotAfter(json result) {
  if (args_.value("screenshot_after", false) != true) return result;
  pause(args_.value("settle_ms", 300));
  json shot = screenshotOf(json::object());
  for (auto& item : shot["content"]) result["content"].push_back(std::move(item));
  return result;
}

json Call::cursorPosition() {
  const PointerSpot& spot = *lastPointer_;
  if (!spot.valid) {
    return success(
        "velmora-ctl has not moved the pointer yet, and the helper cannot read where it is: "
        "move_pointer puts it somewhere known",
        {{"known", false}});
  }
  json structured{{"known", true},
                  {"source", "last position velmora-ctl moved it to"},
                  {"x", spot.x},
                  {"y", spot.y}};
  std::string out = "velmora-ctl last moved the pointer to (" + number(spot.x) + ", " +
                    number(spot.y) + ") in desktop points";
  const ImageSpace& shot = *lastShot_;
  if (shot.valid && spot.x >= shot.left && spot.x < shot.left + shot.width && spot.y >= shot.top &&
      spot.y < shot.top + shot.height) {
    const double ix = std::floor((spot.x - shot.left) * shot.imageWidth / shot.width);
    const double iy = std::floor((spot.y - shot.top) * shot.imageHeight / shot.height);
    structured["screenshotX"] = ix;
    structured["screenshotY"] = iy;
    out += ", pixel (" + number(ix) + ", " + number(iy) + ") of the last screenshot";
  }
  out +=
      "; the helper cannot read the live pointer, so a person or another program may have moved "
      "it since";
  return success(out, structured);
}

json Call::wait() {
  const int ms = args_.value("ms", 0);
  pause(ms);
  return success("waited " + std::to_string(ms) + " ms");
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
    steps = typingSteps(typed, args_.value("delay_ms", 0) > 0 ? 1 : typingChunkUnits);
  } catch (const CtlFailure& failure) {
    throw ToolError(failure.what());
  }
  std::size_t total = 0;
  for (const auto& step : steps) total += step.units;
  const Target target = keyboardTarget();
  std::size_t done = 0;
  // How far the text got, in characters, with where to go on from, for a call that stops early.
  // The chunk in flight when it stopped may have been typed in part.
  const auto sofar = [&] {
    const std::string head = utf16Prefix(typed, done);
    std::string out = "the first " + std::to_string(codePoints(head)) + " of " +
                      std::to_string(codePoints(typed)) + " characters were typed";
    if (done > 0) {
      out += " (up to " +
             json(utf8Tail(head, 20)).dump(-1, ' ', false, json::error_handler_t::replace) + ")";
    }
    return out + ", and part of the next " + std::to_string(typingChunkUnits) +
           " may have been; look before typing the rest";
  };
  for (const auto& step : steps) {
    try {
      post(target, step.events);
    } catch (const CallCancelled&) {
      call_.outcome = sofar();
      reporter_.log(LogLevel::warning, "type_text was cancelled: " + call_.outcome);
      throw;
    } catch (const ToolError& error) {
      throw ToolError(std::string(error.what()) + "; " + sofar());
    }
    done += step.units;
    if (const int delay = args_.value("delay_ms", 0); delay > 0 && done < total) {
      try {
        pause(delay);
      } catch (const CallCancelled&) {
        call_.outcome = sofar();
        reporter_.log(LogLevel::warning, "type_text was cancelled: " + call_.outcome);
        throw;
      }
    }
    if (steps.size() > 1) {
      reporter_.progress(static_cast<double>(done), static_cast<double>(total),
                         "typed " + std::to_string(done) + " of " + std::to_string(total));
    }
  }
  return success("typed " + std::to_string(codePoints(typed)) + " characters into " +
                 target.description);
}

json Call::key() {
  json events;
  try {
    events = modelKeyEvents(text("keys"));
  } catch (const std::invalid_argument& refused) {
    throw ToolError(refused.what());
  }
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
      {"cursor_position", &Call::cursorPosition},
      {"wait", &Call::wait},
  };
  const auto entry = table.find(call_.name);
  if (entry == table.end()) throw ToolError("no such tool: " + call_.name);
  return withScreenshotAfter((this->*entry->second)());
}

}  // namespace

json HelperTools::run(ToolCall& call, CallReporter& reporter) {
  try {
    Call one(helper_, lastShot_, lastPointer_, call, reporter);
    json result = one.run();
    return result;
  } catch (const ToolError& error) {
    reporter.log(LogLevel::info, call.name + ": " + error.what());
    return {{"content", json::array({textContent(error.what())})}, {"isError", true}};
  }
}

}  // namespace velmora::ctl
