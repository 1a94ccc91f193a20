#include "ctl/link/input_scripts.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "ctl/link/exit_status.h"

namespace velmora::ctl {
namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 18> namedKeys{
    "enter", "tab",       "space",      "backspace",   "escape",     "command",
    "shift", "alt",       "control",    "home",        "page_up",    "delete",
    "end",   "page_down", "arrow_left", "arrow_right", "arrow_down", "arrow_up"};

constexpr std::array<std::pair<std::string_view, std::string_view>, 24> aliases{{
    {"cmd", "command"},     {"super", "command"},
    {"meta", "command"},    {"win", "command"},
    {"ctrl", "control"},    {"ctl", "control"},
    {"opt", "alt"},         {"option", "alt"},
    {"return", "enter"},    {"esc", "escape"},
    {"bksp", "backspace"},  {"del", "delete"},
    {"pgup", "page_up"},    {"pageup", "page_up"},
    {"pgdn", "page_down"},  {"pagedown", "page_down"},
    {"left", "arrow_left"}, {"right", "arrow_right"},
    {"up", "arrow_up"},     {"down", "arrow_down"},
    {"spacebar", "space"},  {"forward_delete", "delete"},
    {"page-up", "page_up"}, {"page-down", "page_down"},
}};

bool isModifier(std::string_view key) {
  return key == "command" || key == "shift" || key == "alt" || key == "control";
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::optional<std::string> keyName(std::string_view text) {
  const std::string name = lower(text);
  if (name.size() == 1 && name[0] >= 'a' && name[0] <= 'z') return name;
  if (std::find(namedKeys.begin(), namedKeys.end(), name) != namedKeys.end()) return name;
  for (const auto& [alias, key] : aliases) {
    if (alias == name) return std::string(key);
  }
  return std::nullopt;
}

[[noreturn]] void usage(const std::string& message) { throw CtlFailure(exitUsage, message); }

json keyEvent(const std::string& key, bool pressed) {
  return {{"kind", "key"}, {"key", key}, {"pressed", pressed}};
}

json buttonEvent(const std::string& button, bool pressed) {
  return {{"kind", "pointer_button"}, {"button", button}, {"pressed", pressed}};
}

}  // namespace

std::optional<std::string> canonicalWindowId(std::string_view text) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty() || !std::isxdigit(static_cast<unsigned char>(text[0]))) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (value == 0 || value > 4294967295ull) return std::nullopt;
  return std::to_string(value);
}

std::vector<std::string> parseKeyCombination(std::string_view text) {
  std::vector<std::string> keys;
  std::size_t start = 0;
  for (;;) {
    const std::size_t plus = text.find('+', start);
    const auto part = text.substr(start, plus == std::string_view::npos ? text.npos : plus - start);
    const auto name = keyName(part);
    if (!name) {
      usage("unknown key '" + std::string(part) + "' in '" + std::string(text) +
            "'; the keys are " + keyNameList());
    }
    if (std::find(keys.begin(), keys.end(), *name) != keys.end()) {
      usage("key '" + *name + "' twice in '" + std::string(text) + "'");
    }
    keys.push_back(*name);
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  // Modifiers go down first, so the other keys carry their flags.
  std::stable_partition(keys.begin(), keys.end(), isModifier);
  return keys;
}

std::string keyNameList() {
  std::string list = "the letters a to z";
  for (const auto key : namedKeys) list += ", " + std::string(key);
  return list + " (aliases: cmd, ctrl, opt, esc, return, left, right, up, down, pgup, pgdn, del)";
}

nlohmann::json parseBounds(std::string_view text) {
  std::array<long long, 4> values{};
  std::size_t start = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::size_t comma = text.find(',', start);
    if ((comma == std::string_view::npos) != (i == values.size() - 1)) {
      usage("bounds must be LEFT,TOP,WIDTH,HEIGHT, got '" + std::string(text) + "'");
    }
    const auto part =
        text.substr(start, comma == std::string_view::npos ? text.npos : comma - start);
    values[i] = parseWholeNumber(part, "bounds");
    start = comma + 1;
  }
  return {{"left", values[0]}, {"top", values[1]}, {"width", values[2]}, {"height", values[3]}};
}

double parseCoordinate(std::string_view text, std::string_view what) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
      !std::isfinite(value)) {
    usage(std::string(what) + " must be a number, got '" + std::string(text) + "'");
  }
  return value;
}

long long parseWholeNumber(std::string_view text, std::string_view what) {
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    usage(std::string(what) + " must be a whole number, got '" + std::string(text) + "'");
  }
  return value;
}

nlohmann::json moveEvent(double x, double y) {
  return {{"kind", "pointer_move"}, {"x", x}, {"y", y}};
}

nlohmann::json clickEvents(double x, double y, const std::string& button, bool doubleClick) {
  json events = json::array({moveEvent(x, y)});
  for (int i = 0; i < (doubleClick ? 2 : 1); ++i) {
    events.push_back(buttonEvent(button, true));
    events.push_back(buttonEvent(button, false));
  }
  return events;
}

nlohmann::json textEvents(const std::string& text) {
  return json::array({{{"kind", "text"}, {"text", text}}});
}

namespace {

// The next code point of UTF-8 text and its length in bytes; a stray byte stands for itself.
std::pair<std::uint32_t, std::size_t> nextCodePoint(std::string_view text, std::size_t at) {
  const auto byte = static_cast<unsigned char>(text[at]);
  const std::size_t length = byte < 0x80    ? 1
                             : byte >= 0xF0 ? 4
                             : byte >= 0xE0 ? 3
                             : byte >= 0xC0 ? 2
                                            : 1;
  if (length == 1 || at + length > text.size()) return {byte, 1};
  std::uint32_t value = byte & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return {byte, 1};
    value = (value << 6) | (next & 0x3F);
  }
  return {value, length};
}

constexpr std::size_t maxScriptEvents = 128;

}  // namespace

std::vector<TypingStep> typingSteps(std::string_view text, std::size_t maxUnits) {
  std::vector<TypingStep> steps;
  TypingStep step{json::array(), 0};
  std::string segment;  // text not yet put into an event
  std::size_t segmentUnits = 0;
  std::size_t scriptUnits = 0;  // text units in the current script, the segment included
  // Where the segment may be cut: before an ASCII character nothing combines with.
  std::size_t safeCut = 0, safeCutUnits = 0;

  const auto flushSegment = [&] {
    if (segment.empty()) return;
    step.events.push_back({{"kind", "text"}, {"text", segment}});
    segment.clear();
    segmentUnits = safeCut = safeCutUnits = 0;
  };
  const auto flushStep = [&] {
    flushSegment();
    if (step.events.empty()) return;
    steps.push_back(std::move(step));
    step = TypingStep{json::array(), 0};
    scriptUnits = 0;
  };
  const auto pressKey = [&](const char* key) {
    flushSegment();
    if (step.events.size() + 2 > maxScriptEvents) flushStep();
    step.events.push_back(keyEvent(key, true));
    step.events.push_back(keyEvent(key, false));
    step.units += 1;
  };

  for (std::size_t at = 0; at < text.size();) {
    const auto [point, length] = nextCodePoint(text, at);
    const std::string_view bytes = text.substr(at, length);
    at += length;
    if (point == '\r' && at < text.size() && text[at] == '\n') continue;
    if (point == '\n' || point == '\r') {
      pressKey("enter");
      continue;
    }
    if (point == '\t') {
      pressKey("tab");
      continue;
    }
    if (point < 0x20 || (point >= 0x7F && point <= 0x9F)) {
      char code[16];
      std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(point));
      usage(std::string("the text holds the control character ") + code +
            ", which cannot be typed (line feeds and tabs can; other keys go through key)");
    }
    const std::size_t units = point >= 0x10000 ? 2 : 1;
    if (segment.empty() && step.events.size() + 1 > maxScriptEvents) flushStep();
    if (point < 0x80) {
      safeCut = segment.size();
      safeCutUnits = segmentUnits;
    }
    if (scriptUnits + units > maxUnits) {
      // Cut before the last safe point (or here, when there is none) and go on in a new script.
      const std::size_t cut = safeCut > 0 ? safeCut : segment.size();
      const std::size_t cutUnits = safeCut > 0 ? safeCutUnits : segmentUnits;
      std::string rest = segment.substr(cut);
      const std::size_t restUnits = segmentUnits - cutUnits;
      segment.resize(cut);
      step.units -= restUnits;
      flushStep();
      segment = std::move(rest);
      segmentUnits = scriptUnits = step.units = restUnits;
      safeCut = safeCutUnits = 0;
      if (point < 0x80) {
        safeCut = segment.size();
        safeCutUnits = segmentUnits;
      }
    }
    segment.append(bytes);
    segmentUnits += units;
    scriptUnits += units;
    step.units += units;
  }
  flushStep();
  return steps;
}

nlohmann::json keyEvents(const std::vector<std::vector<std::string>>& combinations) {
  json events = json::array();
  for (const auto& keys : combinations) {
    for (const auto& key : keys) events.push_back(keyEvent(key, true));
    for (auto key = keys.rbegin(); key != keys.rend(); ++key)
      events.push_back(keyEvent(*key, false));
  }
  return events;
}

nlohmann::json scrollEvents(double x, double y, long long deltaX, long long deltaY) {
  return json::array(
      {moveEvent(x, y), {{"kind", "pointer_scroll"}, {"delta_x", deltaX}, {"delta_y", deltaY}}});
}

}  // namespace velmora::ctl
