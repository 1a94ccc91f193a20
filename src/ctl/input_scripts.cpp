#include "ctl/input_scripts.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <utility>

#include "ctl/exit_status.h"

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
