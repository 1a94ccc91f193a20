#include "ctl/mcp/tool_table.h"

#include "ctl/link/input_scripts.h"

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
json listOutput(const char* member) {
  return objectSchema({{member, {{"type", "array"}, {"items", {{"type", "object"}}}}}}, {member});
}

const std::string aimedInput =
    " With window_id the input is aimed at that window: the helper refuses it unless that window "
    "is still the same and is the focused one (call focus_window first). Without window_id it is "
    "confined to the display that holds the point.";

std::vector<ToolSpec> buildTools() {
  const json windowId = windowIdProperty("Aim the input at this window.");
  return {
      {"screenshot", "Screenshot",
       "Capture a display or one window as a PNG image. Without arguments, the main display.",
       objectSchema({{"window_id", windowIdProperty("Capture this window alone.")},
                     {"display_id",
                      {{"type", "string"},
                       {"description", "\"main\" or a display id from list_displays"}}}}),
       nullptr, true},
      {"list_windows", "List windows",
       "The on-screen application windows, front to back: id, title, process id, bounds in "
       "desktop points, and whether each is the focused window.",
       objectSchema(nullptr), listOutput("windows"), true},
      {"list_displays", "List displays",
       "The displays: id, whether it is the main one, bounds in desktop points, pixel size and "
       "scale.",
       objectSchema(nullptr), listOutput("displays"), true},
      {"focus_window", "Focus a window",
       "Bring a window to the front and make it the focused window, as input aimed at it needs.",
       objectSchema({{"window_id", windowIdProperty("The window to focus.")}}, {"window_id"}),
       nullptr, false},
      {"click", "Click", "Move the pointer to (x, y) and click." + aimedInput,
       objectSchema({{"x", coordinate("x")},
                     {"y", coordinate("y")},
                     {"button", buttonProperty()},
                     {"count",
                      {{"type", "integer"},
                       {"minimum", 1},
                       {"maximum", 3},
                       {"description", "1 for a click, 2 for a double click, 3 for a triple"}}},
                     {"window_id", windowId}},
                    {"x", "y"}),
       nullptr, false},
      {"move_pointer", "Move the pointer", "Move the pointer to (x, y)." + aimedInput,
       objectSchema({{"x", coordinate("x")}, {"y", coordinate("y")}, {"window_id", windowId}},
                    {"x", "y"}),
       nullptr, false},
      {"drag", "Drag",
       "Press a mouse button at one point, move to another and release it there." + aimedInput,
       objectSchema({{"from", point()},
                     {"to", point()},
                     {"button", buttonProperty()},
                     {"window_id", windowId}},
                    {"from", "to"}),
       nullptr, false},
      {"scroll", "Scroll",
       "Scroll at (x, y). dy > 0 scrolls up (content moves down), dx > 0 to the left; one wheel "
       "step is 120." +
           aimedInput,
       objectSchema({{"x", coordinate("x")},
                     {"y", coordinate("y")},
                     {"dx",
                      {{"type", "integer"},
                       {"minimum", -12000},
                       {"maximum", 12000},
                       {"multipleOf", 120},
                       {"description", "horizontal pixels, in steps of 120"}}},
                     {"dy",
                      {{"type", "integer"},
                       {"minimum", -12000},
                       {"maximum", 12000},
                       {"multipleOf", 120},
                       {"description", "vertical pixels, in steps of 120"}}},
                     {"window_id", windowId}},
                    {"x", "y"}),
       nullptr, false},
      {"type_text", "Type text",
       "Type text into the focused control. Line feeds and tabs are typed as the enter and tab "
       "keys. Refused while a password field has focus." +
           aimedInput,
       objectSchema({{"text", {{"type", "string"}, {"minLength", 1}, {"maxLength", 65536}}},
                     {"window_id", windowId}},
                    {"text"}),
       nullptr, false},
      {"key", "Press keys",
       "Press key combinations, one after another: \"ctrl+shift+t\", or several separated by "
       "spaces (\"ctrl+a backspace\"). Keys: " +
           keyNameList() + "." + aimedInput,
       objectSchema({{"keys", {{"type", "string"}, {"minLength", 1}, {"maxLength", 1024}}},
                     {"window_id", windowId}},
                    {"keys"}),
       nullptr, false},
      {"list_apps", "List applications",
       "The installed applications the helper is willing to launch: bundle id, name, path.",
       objectSchema(nullptr), listOutput("apps"), true},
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
       nullptr, false},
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
  if (!tool.outputSchema.is_null()) entry["outputSchema"] = tool.outputSchema;
  return entry;
}

}  // namespace velmora::ctl
