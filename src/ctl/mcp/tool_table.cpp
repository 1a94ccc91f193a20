#include "ctl/mcp/tool_table.h"

#include "ctl/link/input_scripts.h"
#include "ctl/mcp/model_keys.h"

namespace velmora::ctl {
namespace {

using nlohmann::json;

json windowIdProperty(const std::string& what) {
  return {{"type", "string"},
          {"description", what + " The helper's window id as list_windows gives it (decimal), or "
                                 "0x hexadecimal."}};
}
json coordinate(const char* axis) {
  return {{"type", "number"},
          {"description", std::string(axis) + " in desktop points (not relative to a window)"}};
}
json point() {
  return {{"type", "object"},
          {"properties", {{"x", coordinate("x")}, {"y", coordinate("y")}}},
          {"required", {"x", "y"}},
          {"additionalProperties", false}};
}
json buttonProperty() {
  return {{"type", "string"},
          {"enum", {"left", "right", "middle"}},
          {"description", "the mouse button (default left)"}};
}
json objectSchema(json properties, json required = json::array()) {
  json schema{{"type", "object"},
              {"properties", properties.is_null() ? json::object() : std::move(properties)},
              {"additionalProperties", false}};
  if (!required.empty()) schema["required"] = std::move(required);
  return schema;
}
json listOutput(const char* member, json row) {
  return objectSchema({{member, {{"type", "array"}, {"items", std::move(row)}}}}, {member});
}
json field(const char* type, const char* what) { return {{"type", type}, {"description", what}}; }
json boundsSchema(const char* what) {
  return {{"type", "object"},
          {"description", what},
          {"properties",
           {{"left", field("number", "left edge")},
            {"top", field("number", "top edge")},
            {"width", field("number", "width")},
            {"height", field("number", "height")}}},
          {"required", {"left", "top", "width", "height"}}};
}
// Rows as the helper gives them; they may grow members, so they stay open.
json windowRowSchema() {
  return {{"type", "object"},
          {"properties",
           {{"windowId", field("string", "the window id other tools take (decimal)")},
            {"processId", field("integer", "the owning process")},
            {"title", field("string", "the window's title")},
            {"bounds", boundsSchema("the window's frame in desktop points")},
            {"focused", field("boolean", "whether it is the focused window")},
            {"enabled", field("boolean", "whether it takes input")}}},
          {"required", {"windowId", "processId", "title", "bounds", "focused", "enabled"}}};
}
json displayRowSchema() {
  return {
      {"type", "object"},
      {"properties",
       {{"displayId", field("string", "the id screenshot's display_id takes")},
        {"isMain", field("boolean", "whether it is the main display")},
        {"bounds", boundsSchema("the display in desktop points")},
        {"pixelWidth", field("integer", "its width in pixels")},
        {"pixelHeight", field("integer", "its height in pixels")},
        {"scaleFactor", field("number", "pixels per desktop point")}}},
      {"required", {"displayId", "isMain", "bounds", "pixelWidth", "pixelHeight", "scaleFactor"}}};
}
json appRowSchema() {
  return {{"type", "object"},
          {"properties",
           {{"bundleId", field("string", "the id launch_app takes")},
            {"name", field("string", "the application's name")},
            {"path", field("string", "where it is installed")}}},
          {"required", {"bundleId"}}};
}

const std::string aimedWindow =
    " With window_id the input is aimed at that window: the helper refuses it unless that window "
    "is still the same and is the focused one (call focus_window first).";
const std::string aimedInput = aimedWindow +
                               " Without window_id it is confined to the display that holds the "
                               "point.";
const std::string aimedKeys = aimedWindow + " Without window_id it goes to whatever has the focus.";
const std::string pointerSpace =
    " Coordinates are desktop points (as list_windows and list_displays give them) unless "
    "coordinate_space is \"screenshot\": then they are pixels of the last screenshot's image, "
    "exactly as you see it, and are mapped back to the desktop through that screenshot.";
const std::string afterText =
    " With screenshot_after the result also holds a screenshot of the main display (default "
    "size, PNG), taken after a fixed settle delay (settle_ms, default 300 ms).";

json coordinateSpace() {
  return {{"type", "string"},
          {"enum", {"desktop", "screenshot"}},
          {"description",
           "desktop (default): desktop points; screenshot: pixels of the last screenshot's image"}};
}
json modifiersProperty() {
  return {{"type", "array"},
          {"maxItems", 4},
          {"items", {{"type", "string"}, {"enum", {"shift", "control", "alt", "command"}}}},
          {"description",
           "keys held down during the click (shift-click, control-click); all released after"}};
}

// The properties every action takes: where its coordinates live and the screenshot after it.
json withAction(json properties, bool pointer) {
  if (pointer) properties["coordinate_space"] = coordinateSpace();
  properties["screenshot_after"] = {
      {"type", "boolean"},
      {"description", "also return a screenshot of the main display once the desktop settles"}};
  properties["settle_ms"] = {{"type", "integer"},
                             {"minimum", 0},
                             {"maximum", 5000},
                             {"description", "the delay before screenshot_after (default 300)"}};
  return properties;
}

std::vector<ToolSpec> buildTools() {
  const json windowId = windowIdProperty("Aim the input at this window.");
  json screenshotOutput = objectSchema(
      {{"rect", boundsSchema("the desktop rectangle the image shows, in points")},
       {"imageWidth", field("integer", "the image's width in pixels")},
       {"imageHeight", field("integer", "the image's height in pixels")},
       {"scale", field("number", "image pixels per desktop point")},
       {"format", field("string", "png or jpeg")},
       {"bytes", field("integer", "the encoded image's size")},
       {"capturedPixelWidth", field("integer", "the capture's width before cropping and scaling")},
       {"capturedPixelHeight",
        field("integer", "the capture's height before cropping and scaling")}},
      {"rect", "imageWidth", "imageHeight", "scale", "format"});
  const json pointerMove = {{"x", coordinate("x")}, {"y", coordinate("y")}};
  return {
      {"screenshot", "Screenshot",
       "Capture a display or one window, or a region of it (zoom), as a PNG or JPEG image sized "
       "for a model: by default shrunk (area averaging) to a long edge of at most 1568 pixels and "
       "at most 1.15 megapixels; max_width/max_height or scale choose another size (never "
       "larger than captured). The result says which desktop rectangle the image shows and at "
       "what scale; pointer tools take the image's pixels with coordinate_space "
       "\"screenshot\". Without arguments, the main display.",
       objectSchema(
           {{"window_id", windowIdProperty("Capture this window alone.")},
            {"display_id",
             {{"type", "string"}, {"description", "\"main\" or a display id from list_displays"}}},
            {"region",
             {{"type", "object"},
              {"description",
               "zoom: only this rectangle of the display or window, in desktop points"},
              {"properties",
               {{"x", coordinate("left edge")},
                {"y", coordinate("top edge")},
                {"width", {{"type", "number"}, {"minimum", 1}}},
                {"height", {{"type", "number"}, {"minimum", 1}}}}},
              {"required", {"x", "y", "width", "height"}},
              {"additionalProperties", false}}},
            {"max_width", {{"type", "integer"}, {"minimum", 16}, {"maximum", 16384}}},
            {"max_height", {{"type", "integer"}, {"minimum", 16}, {"maximum", 16384}}},
            {"scale",
             {{"type", "number"},
              {"minimum", 0.01},
              {"maximum", 1},
              {"description", "image pixels per captured pixel; 1 for full size"}}},
            {"format",
             {{"type", "string"}, {"enum", {"png", "jpeg"}}, {"description", "default png"}}},
            {"quality",
             {{"type", "integer"},
              {"minimum", 1},
              {"maximum", 100},
              {"description", "JPEG quality (default 80)"}}}}),
       screenshotOutput, true},
      {"list_windows", "List windows",
       "The on-screen application windows, front to back: id, title, process id, bounds in "
       "desktop points, and whether each is the focused window.",
       objectSchema(nullptr), listOutput("windows", windowRowSchema()), true},
      {"list_displays", "List displays",
       "The displays: id, whether it is the main one, bounds in desktop points, pixel size and "
       "scale.",
       objectSchema(nullptr), listOutput("displays", displayRowSchema()), true},
      {"focus_window", "Focus a window",
       "Bring a window to the front and make it the focused window, as input aimed at it needs.",
       objectSchema({{"window_id", windowIdProperty("The window to focus.")}}, {"window_id"}),
       nullptr, false, false, true, false},
      {"click", "Click",
       "Move the pointer to (x, y) and click: count 2 for a double click, 3 for a triple click, "
       "modifiers for a shift-click or control-click." +
           pointerSpace + aimedInput + afterText,
       objectSchema(
           withAction({{"x", coordinate("x")},
                       {"y", coordinate("y")},
                       {"button", buttonProperty()},
                       {"count",
                        {{"type", "integer"},
                         {"minimum", 1},
                         {"maximum", 3},
                         {"description", "1 for a click, 2 for a double click, 3 for a triple"}}},
                       {"modifiers", modifiersProperty()},
                       {"window_id", windowId}},
                      true),
           {"x", "y"}),
       nullptr, false, true, false, true},
      {"move_pointer", "Move the pointer",
       "Move the pointer to (x, y)." + pointerSpace + aimedInput + afterText,
       objectSchema(
           withAction({{"x", coordinate("x")}, {"y", coordinate("y")}, {"window_id", windowId}},
                      true),
           {"x", "y"}),
       nullptr, false, false, true, true},
      {"cursor_position", "Pointer position",
       "Where velmora-ctl last moved the pointer, in desktop points and, when the last screenshot "
       "shows it, in that image's pixels. The helper cannot read the live pointer, so a person "
       "or another program may have moved it since; the result says so.",
       objectSchema(nullptr), nullptr, true},
      {"drag", "Drag",
       "Press a mouse button at one point, move through the others and release it at the last: "
       "from and to, or a path of 2 to 64 points. Nothing stays pressed after the call." +
           pointerSpace + aimedInput + afterText,
       objectSchema(withAction({{"from", point()},
                                {"to", point()},
                                {"path",
                                 {{"type", "array"},
                                  {"minItems", 2},
                                  {"maxItems", 64},
                                  {"items", point()},
                                  {"description", "the points in order, instead of from and to"}}},
                                {"button", buttonProperty()},
                                {"modifiers", modifiersProperty()},
                                {"window_id", windowId}},
                               true)),
       nullptr, false, true, false, true},
      {"scroll", "Scroll",
       "Scroll at (x, y), as a mouse wheel does. dy > 0 scrolls up (towards the top of a page: "
       "the content moves down), dy < 0 scrolls down (further into a page); dx > 0 scrolls "
       "left, dx < 0 right. One wheel step is 120; -360 scrolls down three steps." +
           pointerSpace + aimedInput + afterText,
       objectSchema(
           withAction({{"x", coordinate("x")},
                       {"y", coordinate("y")},
                       {"dx",
                        {{"type", "integer"},
                         {"minimum", -12000},
                         {"maximum", 12000},
                         {"multipleOf", 120},
                         {"description", "horizontal: > 0 left, < 0 right; steps of 120"}}},
                       {"dy",
                        {{"type", "integer"},
                         {"minimum", -12000},
                         {"maximum", 12000},
                         {"multipleOf", 120},
                         {"description", "vertical: > 0 up, < 0 down; steps of 120"}}},
                       {"window_id", windowId}},
                      true),
           {"x", "y"}),
       nullptr, false, false, false, true},
      {"type_text", "Type text",
       "Type text into the focused control. Line feeds and tabs are typed as the enter and tab "
       "keys. Refused while a password field has focus. delay_ms types one character at a time "
       "with that pause between." +
           aimedKeys + afterText,
       objectSchema(
           withAction({{"text", {{"type", "string"}, {"minLength", 1}, {"maxLength", 65536}}},
                       {"delay_ms",
                        {{"type", "integer"},
                         {"minimum", 0},
                         {"maximum", 1000},
                         {"description", "pause between characters (default none)"}}},
                       {"window_id", windowId}},
                      false),
           {"text"}),
       nullptr, false, true, false, true},
      {"key", "Press keys",
       "Press key combinations, one after another: \"ctrl+shift+t\", or several separated by "
       "spaces (\"ctrl+a BackSpace\"). Keys: " +
           modelKeyNames() +
           ". Function keys (F1...), keypad keys and digits or punctuation with a modifier are "
           "refused." +
           aimedKeys + afterText,
       objectSchema(
           withAction({{"keys", {{"type", "string"}, {"minLength", 1}, {"maxLength", 1024}}},
                       {"window_id", windowId}},
                      false),
           {"keys"}),
       nullptr, false, true, false, true},
      {"wait", "Wait",
       "Wait a while (for a page to load or an animation to end), then optionally take a "
       "screenshot. Cancellable.",
       objectSchema(withAction({{"ms",
                                 {{"type", "integer"},
                                  {"minimum", 0},
                                  {"maximum", 30000},
                                  {"description", "how long, in milliseconds"}}}},
                               false),
                    {"ms"}),
       nullptr, true},
      {"list_apps", "List applications",
       "The installed applications the helper is willing to launch: bundle id, name, path.",
       objectSchema(nullptr), listOutput("apps", appRowSchema()), true},
      {"launch_app", "Launch an application",
       "Launch an application by the bundle id list_apps gives, wait for its first window and "
       "return the window rows.",
       objectSchema({{"bundle_id", {{"type", "string"}, {"minLength", 1}}},
                     {"wait_ms",
                      {{"type", "integer"},
                       {"minimum", 0},
                       {"maximum", 20000},
                       {"description", "how long to wait for a first window (default 5000)"}}}},
                    {"bundle_id"}),
       objectSchema({{"launched", field("boolean", "always true in a result that is no error")},
                     {"windows", {{"type", "array"}, {"items", windowRowSchema()}}}},
                    {"launched", "windows"}),
       false, false, false, true},
  };
}

}  // namespace

const std::vector<ToolSpec>& toolSpecs() {
  static const std::vector<ToolSpec> tools = buildTools();
  return tools;
}

const ToolSpec* findTool(const std::string& name) {
  for (const auto& tool : toolSpecs()) {
    if (tool.name == name) return &tool;
  }
  return nullptr;
}

json toolDescription(const ToolSpec& tool) {
  json entry{{"name", tool.name},
             {"title", tool.title},
             {"description", tool.description},
             {"inputSchema", tool.inputSchema},
             {"annotations", {{"title", tool.title}, {"readOnlyHint", tool.readOnly}}}};
  json& hints = entry["annotations"];
  if (!tool.readOnly) {
    hints["destructiveHint"] = tool.destructive;
    hints["idempotentHint"] = tool.idempotent;
  }
  hints["openWorldHint"] = tool.openWorld;
  if (!tool.outputSchema.is_null()) entry["outputSchema"] = tool.outputSchema;
  return entry;
}

}  // namespace velmora::ctl
