#include "ctl/cli/commands.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "ctl/link/exit_status.h"
#include "ctl/link/input_scripts.h"
#include "ctl/link/pretty_output.h"
#include "ctl/link/wire_codec.h"

namespace velmora::ctl {
namespace {

using nlohmann::json;

constexpr int listAllLimit = 256;

[[noreturn]] void usage(const std::string& message) { throw CtlFailure(exitUsage, message); }

std::string hintFor(const std::string& operation, const std::string& code) {
  const bool root = ::geteuid() == 0;
  if (root && (code.rfind("permission_", 0) == 0 ||
               (code == "operation_failed" &&
                (operation == "list" || operation == "apps" || operation == "observe")))) {
    // As root the helper has no identity: whatever it answers, that is the reason.
    return "the helper does not act as root; run velmora-ctl as an ordinary user (for example "
           "runuser -u nobody -- velmora-ctl ...)";
  }
  if (code == "permission_accessibility_required") {
    return "the helper may not read or drive windows here (no display reachable, or the "
           "permission is not granted)";
  }
  if (code == "permission_screen_recording_required") {
    return "the helper may not capture the screen here (no display reachable, or the permission "
           "is not granted)";
  }
  if (code == "permission_secure_input_active") {
    return "an input safety guard refused: a password field has focus, or the host is in the way";
  }
  return "";
}

// The operation's result, or a CtlFailure carrying its wire code and, when given or known, what
// to do about it.
json require(Context& context, const std::string& operation, const json& args,
             const std::string& failureHint = "") {
  const Answer answer = context.helper().call(operation, args);
  if (answer.ok) return answer.result;
  std::string message = operation + " failed: " + answer.error;
  std::string hint = hintFor(operation, answer.error);
  if (hint.empty() && answer.error == "operation_failed") hint = failureHint;
  if (!hint.empty()) message += "\n  (" + hint + ")";
  throw CtlFailure(exitStatusForWireCode(answer.error), message);
}

void printJson(Context& context, const json& value) {
  context.out << value.dump(-1, ' ', false, json::error_handler_t::replace) << '\n';
}

std::string windowIdArgument(const std::string& text) {
  const auto id = canonicalWindowId(text);
  if (!id)
    usage("window id must be a number from 1 to 4294967295 (decimal or 0x hex), got '" + text +
          "'");
  return *id;
}

json parseJsonArgument(const std::string& text, const std::string& what) {
  std::string source = text;
  if (!text.empty() && text[0] == '@') {
    std::ifstream file(text.substr(1), std::ios::binary);
    if (!file) throw CtlFailure(exitFile, "cannot read " + text.substr(1));
    source.assign(std::istreambuf_iterator<char>(file), {});
  }
  auto value = json::parse(source, nullptr, false);
  if (value.is_discarded()) usage(what + " is not valid JSON");
  return value;
}

// The row "list" reports for the window, for operations that need the expected window.
json windowRow(Context& context, const std::string& windowId) {
  const json rows = require(context, "list", {{"limit", listAllLimit}});
  for (const auto& row : rows) {
    if (row.is_object() && row.value("windowId", json()) == windowId) return row;
  }
  throw CtlFailure(exitNotFound, "window " + windowId +
                                     " is not among the listed windows (see velmora-ctl list)");
}

json displayObject(Context& context, const std::string& which) {
  const json displays = require(context, "displays", json::object());
  for (const auto& display : displays) {
    if (!display.is_object()) continue;
    if (which == "main" ? display.value("isMain", json()) == true
                        : display.value("displayId", json()) == which) {
      return display;
    }
  }
  throw CtlFailure(exitNotFound, "display " + which +
                                     " is not among the displays (see "
                                     "velmora-ctl displays)");
}

// What an action is aimed at: a window the helper re-observes, or a rectangle of the desktop.
struct Target {
  json expected;  // null unless a window
  json bounds;    // the rectangle coordinates are relative to
  std::string description;
};

const std::vector<std::string> windowTargetOptions{"--window", "--expected"};
const std::vector<std::string> areaTargetOptions{"--window", "--expected", "--display", "--bounds"};

Target resolveTarget(Context& context, const ParsedOptions& options, bool areasAllowed,
                     bool focusFirst) {
  const auto& names = areasAllowed ? areaTargetOptions : windowTargetOptions;
  const auto given = std::count_if(names.begin(), names.end(),
                                   [&](const std::string& n) { return options.has(n); });
  if (given != 1) {
    usage(areasAllowed ? "name one target: --window ID, --display ID|main or --bounds L,T,W,H"
                       : "name the window: --window ID (or --expected ROW-JSON)");
  }
  Target target;
  if (const auto id = options.value("--window")) {
    const auto windowId = windowIdArgument(*id);
    target.expected = windowRow(context, windowId);
    target.description = "window " + windowId;
  } else if (const auto row = options.value("--expected")) {
    target.expected = parseJsonArgument(*row, "--expected");
    if (!target.expected.is_object()) usage("--expected must be a JSON object (a window row)");
    target.description = "window " + cellText(target.expected.value("windowId", json("?")));
  } else if (const auto display = options.value("--display")) {
    target.bounds = displayObject(context, *display).value("bounds", json());
    target.description = "display " + *display;
  } else {
    target.bounds = parseBounds(*options.value("--bounds"));
    target.description = "bounds " + boundsText(target.bounds);
  }
  if (!target.expected.is_null()) {
    target.bounds = target.expected.value("bounds", json());
    if (focusFirst) {
      const json focused = require(context, "focus", {{"expected", target.expected}});
      if (focused != true)
        throw CtlFailure(exitNegative, target.description + " did not take focus");
    }
  } else if (focusFirst) {
    usage("--focus needs a window target");
  }
  return target;
}

double boundsNumber(const json& bounds, const char* key) {
  if (!bounds.is_object() || !bounds.contains(key) || !bounds[key].is_number()) return 0;
  return bounds[key].get<double>();
}

// One coordinate: points, or "N%" of the target's extent along that axis.
double coordinate(const Target& target, const std::string& text, const char* what,
                  const char* extent) {
  if (!text.empty() && text.back() == '%') {
    return parseCoordinate(text.substr(0, text.size() - 1), what) / 100.0 *
           boundsNumber(target.bounds, extent);
  }
  return parseCoordinate(text, what);
}

// A point relative to the target's top-left corner, or as desktop coordinates with --absolute.
std::pair<double, double> point(const Target& target, const ParsedOptions& options,
                                const std::string& x, const std::string& y) {
  double px = coordinate(target, x, "X", "width");
  double py = coordinate(target, y, "Y", "height");
  const bool absolute = options.has("--absolute");
  const double left = boundsNumber(target.bounds, "left"), top = boundsNumber(target.bounds, "top");
  const double width = boundsNumber(target.bounds, "width");
  const double height = boundsNumber(target.bounds, "height");
  if (!absolute) {
    px += left;
    py += top;
  }
  // The helper refuses input outside its target with no more than invalid_request; say where
  // the point and the target are, in the coordinates the caller gave.
  if (target.bounds.is_object() &&
      !(px >= left && px < left + width && py >= top && py < top + height)) {
    std::ostringstream why;
    why << "the point (" << x << ", " << y << ") lies outside " << target.description
        << ", whose rectangle on the desktop is " << boundsText(target.bounds)
        << " (left,top widthxheight): ";
    if (absolute) {
      why << "with --absolute X and Y are desktop coordinates";
    } else {
      why << "X and Y are relative to its top-left corner, 0 to " << width << " and 0 to " << height
          << " (or N%; --absolute takes desktop coordinates)";
    }
    throw CtlFailure(exitUsage, why.str());
  }
  return {px, py};
}

std::pair<double, double> centre(const Target& target) {
  return {boundsNumber(target.bounds, "left") + boundsNumber(target.bounds, "width") / 2,
          boundsNumber(target.bounds, "top") + boundsNumber(target.bounds, "height") / 2};
}

// Posts one script; the helper's result.
json sendInput(Context& context, const Target& target, const json& events) {
  json args{{"events", events}};
  if (!target.expected.is_null()) {
    args["expected"] = target.expected;
  } else {
    args["bounds"] = target.bounds;
  }
  // The helper refuses input for a window that is not the focused one it expects, with no more
  // than operation_failed; the row we sent says whether that is the likely reason.
  std::string hint;
  if (!target.expected.is_null() && target.expected.value("focused", json()) == false) {
    hint = target.description + " is not the focused window; --focus focuses it first";
  }
  return require(context, "input", args, hint);
}

int reportPosted(Context& context, const Target& target, const json& result) {
  if (context.json) {
    printJson(context, result);
  } else {
    context.out << "posted " << cellText(result.value("observedEventCount", json("?")))
                << " events to " << target.description << '\n';
  }
  return exitOk;
}

int postInput(Context& context, const Target& target, const json& events) {
  return reportPosted(context, target, sendInput(context, target, events));
}

void positionals(const ParsedOptions& options, std::size_t least, std::size_t most,
                 const std::string& what) {
  if (options.positionals.size() < least || options.positionals.size() > most) {
    usage("expected " + what);
  }
}

// --- operations ----------------------------------------------------------------------------

// What the two permission states mean in a Wayland session the helper could not drive itself
// (a compositor that offers no window list, capture or input to its clients: GNOME's, KDE's),
// where it reaches only the X clients of Xwayland, if any. On sway it is the Wayland backend,
// both are granted, and there is nothing to add.
std::string waylandNote(const json& packet) {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (!wayland || !*wayland) return "";
  const bool input = packet.value("accessibilityGranted", false) == true;
  const bool capture = packet.value("screenRecordingGranted", false) == true;
  if (input && !capture) {
    return "a Wayland session whose compositor the helper cannot drive, reached through "
           "Xwayland: only X clients are listed, focused and driven; capture is refused (the "
           "compositor holds the screen), and input is posted only while the compositor gives an "
           "X window the keyboard\n";
  }
  if (!input && !capture) {
    return "a Wayland session whose compositor offers no window list, capture or input to the "
           "helper (wlroots compositors such as sway do), and no X server that answers at "
           "DISPLAY: the helper sees nothing\n";
  }
  return "";
}

int runSelfCheck(Context& context, const ParsedOptions& options) {
  positionals(options, 0, 0, "no arguments");
  const json packet = ctl::runSelfCheck(context.helperPath, context.timeoutMs);
  if (context.json) {
    printJson(context, packet);
  } else {
    printMembers(context.out, packet);
    context.out << waylandNote(packet);
  }
  return exitOk;
}

int runIdentity(Context& context, const ParsedOptions& options) {
  positionals(options, 0, 0, "no arguments");
  const json identity = require(context, "identity", json::object());
  if (context.json) {
    printJson(context, identity);
  } else if (identity.is_null()) {
    context.out << "no identity: the helper runs as root or outside its user's console session, "
                   "and will not act\n";
  } else {
    printMembers(context.out, identity);
  }
  return identity.is_null() ? exitNegative : exitOk;
}

int runDisplays(Context& context, const ParsedOptions& options) {
  positionals(options, 0, 0, "no arguments");
  const json displays = require(context, "displays", json::object());
  context.json ? printJson(context, displays) : printDisplays(context.out, displays);
  return exitOk;
}

int runApps(Context& context, const ParsedOptions& options) {
  positionals(options, 0, 0, "no arguments");
  const json apps = require(context, "apps", json::object());
  context.json ? printJson(context, apps) : printApps(context.out, apps);
  return exitOk;
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

int runLaunch(Context& context, const ParsedOptions& options) {
  const long long waitMs = parseWholeNumber(options.value("--wait").value_or("5000"), "--wait");
  json environment = json::object();
  for (const auto& entry : options.all("--env")) {
    const auto eq = entry.find('=');
    if (eq == std::string::npos || eq == 0) usage("--env takes NAME=VALUE, got '" + entry + "'");
    environment[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  json app;
  if (const auto raw = options.value("--app")) {
    positionals(options, 0, 0, "no APP argument together with --app");
    app = parseJsonArgument(*raw, "--app");
  } else {
    positionals(options, 1, 1, "one APP: its bundle id, name or path as velmora-ctl apps shows");
    const std::string& wanted = options.positionals[0];
    std::vector<json> matches;
    for (const auto& record : require(context, "apps", json::object())) {
      if (!record.is_object()) continue;
      if (record.value("bundleId", json()) == wanted || record.value("path", json()) == wanted ||
          lower(cellText(record.value("name", json()))) == lower(wanted)) {
        matches.push_back(record);
      }
    }
    if (matches.empty()) {
      throw CtlFailure(exitNotFound,
                       "no launchable application is called " + wanted + " (see velmora-ctl apps)");
    }
    if (matches.size() > 1) {
      throw CtlFailure(exitNotFound, wanted + " names " + std::to_string(matches.size()) +
                                         " applications; give its bundle id or path");
    }
    app = matches[0];
  }
  json args{{"app", app}, {"waitMs", waitMs}};
  if (!environment.empty()) args["environment"] = environment;
  const json result = require(context, "launch", args);
  const bool launched = result.is_object() && result.value("launched", json()) == true;
  if (context.json) {
    printJson(context, result);
  } else if (launched) {
    context.out << "launched " << cellText(app.value("name", json("?"))) << '\n';
    printWindowRows(context.out, result.value("windows", json::array()));
  } else {
    context.out << "not launched: " << cellText(result.value("reason", json("?"))) << '\n';
  }
  return launched ? exitOk : exitNegative;
}

int runList(Context& context, const ParsedOptions& options) {
  positionals(options, 0, 0, "no arguments");
  const long long limit = parseWholeNumber(options.value("--limit").value_or("256"), "--limit");
  json rows = require(context, "list", {{"limit", limit}});
  if (const auto title = options.value("--title")) {
    json kept = json::array();
    for (const auto& row : rows) {
      if (lower(cellText(row.value("title", json("")))).find(lower(*title)) != std::string::npos) {
        kept.push_back(row);
      }
    }
    rows = kept;
  }
  if (options.has("--ids")) {
    for (const auto& row : rows) context.out << cellText(row.value("windowId", json("?"))) << '\n';
  } else if (context.json) {
    printJson(context, rows);
  } else {
    printWindowRows(context.out, rows);
  }
  return exitOk;
}

int runObserve(Context& context, const ParsedOptions& options) {
  positionals(options, 0, 0, "no arguments");
  const Target target = resolveTarget(context, options, false, false);
  const json row = require(context, "observe", {{"expected", target.expected}});
  if (context.json) {
    printJson(context, row);
  } else if (row.is_null()) {
    context.out << target.description
                << " cannot be observed: closed, hidden, minimized or no longer the same window\n";
  } else {
    printWindowRows(context.out, json::array({row}));
  }
  return row.is_null() ? exitNegative : exitOk;
}

int runFocus(Context& context, const ParsedOptions& options) {
  positionals(options, 0, 0, "no arguments");
  const Target target = resolveTarget(context, options, false, false);
  const json focused = require(context, "focus", {{"expected", target.expected}});
  if (context.json) {
    printJson(context, focused);
  } else {
    context.out << target.description << (focused == true ? " is focused" : " did not take focus")
                << '\n';
  }
  return focused == true ? exitOk : exitNegative;
}

int runCapture(Context& context, const ParsedOptions& options) {
  positionals(options, 0, 0, "no arguments");
  const auto display = options.value("--display");
  if (display && (options.has("--window") || options.has("--expected"))) {
    usage("name one target: --display ID|main, or --window ID");
  }
  if (const auto file = options.value("-o")) {
    const std::string suffix = file->size() >= 4 ? lower(file->substr(file->size() - 4)) : "";
    if (suffix != ".png")
      usage("-o FILE must end in .png: the capture is PNG data, got '" + *file + "'");
  }
  json args;
  std::string description;
  std::string defaultFile;
  if (display) {
    args = {{"displayId", *display}};
    description = "display " + *display;
    defaultFile = "display-" + *display + ".png";
  } else {
    const Target target = resolveTarget(context, options, false, false);
    args = {{"expected", target.expected}};
    description = target.description;
    defaultFile = "window-" + cellText(target.expected.value("windowId", json("unknown"))) + ".png";
  }
  json result = require(context, "capture", args);
  const auto png = result.is_object() && result.contains("png") && result["png"].is_string()
                       ? base64Decode(result["png"].get_ref<const std::string&>())
                       : std::nullopt;
  if (!png) throw CtlFailure(exitHelper, "the capture answer holds no PNG");
  const std::string file = options.value("-o").value_or(defaultFile);
  {
    std::ofstream stream(file, std::ios::binary | std::ios::trunc);
    stream.write(png->data(), static_cast<std::streamsize>(png->size()));
    if (!stream.flush()) throw CtlFailure(exitFile, "cannot write " + file);
  }
  if (context.json) {
    result.erase("png");
    result["pngFile"] = file;
    printJson(context, result);
  } else {
    context.out << "wrote " << file << ": " << cellText(result.value("pixelWidth", json("?")))
                << "x" << cellText(result.value("pixelHeight", json("?"))) << " pixels of "
                << description << " at " << boundsText(result.value("bounds", json())) << '\n';
  }
  return exitOk;
}

int runInput(Context& context, const ParsedOptions& options) {
  positionals(options, 0, 0, "no arguments (the script goes in --events)");
  const auto events = options.value("--events");
  if (!events) usage("--events JSON (or --events @FILE) is required");
  const json script = parseJsonArgument(*events, "--events");
  const Target target = resolveTarget(context, options, true, options.has("--focus"));
  return postInput(context, target, script);
}

int runType(Context& context, const ParsedOptions& options) {
  positionals(options, 1, 1, "one TEXT argument (quote it)");
  // Checked before anything is sent; a long text goes as several scripts, in order.
  const auto steps = typingSteps(options.positionals[0]);
  if (steps.empty()) usage("TEXT is empty");
  const Target target = resolveTarget(context, options, true, options.has("--focus"));
  long long posted = 0;
  for (const auto& step : steps) {
    const json result = sendInput(context, target, step.events);
    posted += result.value("observedEventCount", 0LL);
  }
  return reportPosted(context, target, {{"observedEventCount", posted}});
}

int runClick(Context& context, const ParsedOptions& options) {
  positionals(options, 2, 2, "X and Y");
  const std::string button = options.value("--button").value_or("primary");
  const Target target = resolveTarget(context, options, true, options.has("--focus"));
  const auto [x, y] = point(target, options, options.positionals[0], options.positionals[1]);
  return postInput(context, target, clickEvents(x, y, button, options.has("--double")));
}

int runKey(Context& context, const ParsedOptions& options) {
  positionals(options, 1, 64, "one or more key combinations, such as cmd+shift+a");
  std::vector<std::vector<std::string>> combinations;
  for (const auto& text : options.positionals) combinations.push_back(parseKeyCombination(text));
  const Target target = resolveTarget(context, options, true, options.has("--focus"));
  return postInput(context, target, keyEvents(combinations));
}

int runScroll(Context& context, const ParsedOptions& options) {
  positionals(options, 1, 2, "DELTA_Y [DELTA_X]");
  const long long deltaY = parseWholeNumber(options.positionals[0], "DELTA_Y");
  const long long deltaX =
      options.positionals.size() > 1 ? parseWholeNumber(options.positionals[1], "DELTA_X") : 0;
  const Target target = resolveTarget(context, options, true, options.has("--focus"));
  auto at = centre(target);
  if (const auto text = options.value("--at")) {
    const auto comma = text->find(',');
    if (comma == std::string::npos) usage("--at takes X,Y");
    at = point(target, options, text->substr(0, comma), text->substr(comma + 1));
  }
  return postInput(context, target, scrollEvents(at.first, at.second, deltaX, deltaY));
}

int runMove(Context& context, const ParsedOptions& options) {
  positionals(options, 2, 2, "X and Y");
  const Target target = resolveTarget(context, options, true, options.has("--focus"));
  const auto [x, y] = point(target, options, options.positionals[0], options.positionals[1]);
  return postInput(context, target, json::array({moveEvent(x, y)}));
}

const std::string windowTargetHelp =
    "  --window ID        the window, as list shows it (decimal, or 0x hex); its row is taken\n"
    "                     from a fresh list\n"
    "  --expected JSON    a window row kept from earlier, sent unchanged (@FILE reads a file)\n";
const std::string areaTargetHelp =
    windowTargetHelp +
    "  --display ID|main  a display's rectangle\n"
    "  --bounds L,T,W,H   a rectangle of the desktop\n"
    "  --focus            focus the window first (fails with status 1 if it does not take focus)\n";
const std::string pointHelp =
    "  X Y are points from the target's top-left corner, or percentages of its size (50% 50%\n"
    "  is the centre); --absolute makes them desktop coordinates.\n";

const OptionSpec windowTargetSpec{{"--window", "--expected"}, {}};
const OptionSpec areaTargetSpec{{"--window", "--expected", "--display", "--bounds"}, {"--focus"}};

OptionSpec with(OptionSpec spec, std::vector<std::string> values, std::vector<std::string> flags) {
  spec.withValue.insert(spec.withValue.end(), values.begin(), values.end());
  spec.flags.insert(spec.flags.end(), flags.begin(), flags.end());
  return spec;
}

}  // namespace

HelperSession& Context::helper() {
  if (!session) session = std::make_unique<HelperSession>(helperPath, timeoutMs);
  return *session;
}

const std::vector<Command>& commands() {
  static const std::vector<Command> table{
      {"self-check",
       "the helper's protocol and permission states (runs it with --self-check)",
       "velmora-ctl self-check\n",
       {},
       runSelfCheck},
      {"identity",
       "the user the helper acts as and its two permissions",
       "velmora-ctl identity\n"
       "Exit status 1 when the helper has no identity (it runs as root or outside its user's\n"
       "console session) and so will not act.\n",
       {},
       runIdentity},
      {"displays",
       "the active displays and their geometry",
       "velmora-ctl displays\n",
       {},
       runDisplays},
      {"apps",
       "the installed applications the helper is willing to launch",
       "velmora-ctl apps\n",
       {},
       runApps},
      {"launch",
       "launch an application and show its first windows",
       "velmora-ctl launch APP [--wait MS] [--env NAME=VALUE]...\n"
       "velmora-ctl launch --app RECORD-JSON [--wait MS] [--env NAME=VALUE]...\n"
       "  APP                the bundle id, path or name (any letter case) as apps shows it\n"
       "  --app JSON         an apps record, sent unchanged (@FILE reads a file)\n"
       "  --wait MS          how long to wait for a first window, 0 to 20000 (default 5000)\n"
       "  --env NAME=VALUE   an environment variable for the application (repeatable)\n"
       "Exit status 1 when the helper answers that it did not launch.\n",
       {{"--wait", "--env", "--app"}, {}},
       runLaunch},
      {"list",
       "the on-screen application windows, front to back",
       "velmora-ctl list [--limit N] [--title TEXT] [--ids]\n"
       "  --limit N          at most N rows, 1 to 256 (default 256)\n"
       "  --title TEXT       only rows whose title contains TEXT (any letter case)\n"
       "  --ids              print only the window ids, one a line\n",
       {{"--limit", "--title"}, {"--ids"}},
       runList},
      {"observe", "observe a window again: the fresh row, or nothing if it changed",
       "velmora-ctl observe --window ID | --expected JSON\n" + windowTargetHelp +
           "Exit status 1 when the window cannot be observed.\n",
       windowTargetSpec, runObserve},
      {"focus", "bring a window to the front and focus it",
       "velmora-ctl focus --window ID | --expected JSON\n" + windowTargetHelp +
           "Exit status 1 when the window did not take focus.\n",
       windowTargetSpec, runFocus},
      {"capture", "a PNG of a display or a window, written to a file",
       "velmora-ctl capture --display ID|main [-o FILE]\n"
       "velmora-ctl capture --window ID [-o FILE]\n"
       "  --display ID|main  the display (its id as displays shows it, or main)\n" +
           windowTargetHelp +
           "  -o FILE            where the PNG goes (default display-ID.png or window-ID.png)\n"
           "With --json the result is printed with \"png\" replaced by \"pngFile\", the file.\n",
       with(windowTargetSpec, {"--display", "-o"}, {}), runCapture},
      {"input", "post an event script (the helper's own event objects)",
       "velmora-ctl input TARGET --events JSON|@FILE\n" + areaTargetHelp +
           "  --events JSON      the list of event objects, e.g.\n"
           "                     '[{\"kind\":\"pointer_move\",\"x\":10,\"y\":20}]'\n",
       with(areaTargetSpec, {"--events"}, {}), runInput},
      {"type", "type text into a window or area",
       "velmora-ctl type TARGET TEXT\n" + areaTargetHelp +
           "Line feeds and tabs in TEXT are typed as the enter and tab keys.\n",
       areaTargetSpec, runType},
      {"click", "move the pointer and click",
       "velmora-ctl click TARGET X Y [--double] [--button primary|secondary|middle] "
       "[--absolute]\n" +
           areaTargetHelp + pointHelp,
       with(areaTargetSpec, {"--button"}, {"--double", "--absolute"}), runClick},
      {"key", "press key combinations, one after another",
       "velmora-ctl key TARGET COMBINATION...\n" + areaTargetHelp +
           "  COMBINATION        keys joined by +, modifiers first or not: cmd+shift+a, enter,\n"
           "                     ctrl+a backspace. Keys: " +
           keyNameList() + "\n",
       areaTargetSpec, runKey},
      {"scroll", "scroll at a point (the centre of the target unless --at)",
       "velmora-ctl scroll TARGET DELTA_Y [DELTA_X] [--at X,Y] [--absolute]\n" + areaTargetHelp +
           "  DELTA_Y, DELTA_X   pixels, multiples of 120 from -1200 to 1200, passed unchanged\n"
           "  --at X,Y           where to scroll; relative to the target unless --absolute\n",
       with(areaTargetSpec, {"--at"}, {"--absolute"}), runScroll},
      {"move", "move the pointer",
       "velmora-ctl move TARGET X Y [--absolute]\n" + areaTargetHelp + pointHelp,
       with(areaTargetSpec, {}, {"--absolute"}), runMove},
  };
  return table;
}

const Command* findCommand(const std::string& name) {
  for (const auto& command : commands()) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

}  // namespace velmora::ctl
