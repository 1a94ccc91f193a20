#include "ctl/mcp/model_keys.h"

#include <array>
#include <cctype>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "ctl/link/exit_status.h"
#include "ctl/link/input_scripts.h"

namespace velmora::ctl {
namespace {

using nlohmann::json;

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Names models write for keys the table has, beyond the aliases the command line takes; the
// helper presses one key for either side of a modifier.
constexpr std::array<std::pair<std::string_view, std::string_view>, 30> modelAliases{{
    {"control_l", "control"},
    {"control_r", "control"},
    {"ctrl_l", "control"},
    {"ctrl_r", "control"},
    {"lctrl", "control"},
    {"rctrl", "control"},
    {"shift_l", "shift"},
    {"shift_r", "shift"},
    {"lshift", "shift"},
    {"rshift", "shift"},
    {"alt_l", "alt"},
    {"alt_r", "alt"},
    {"super_l", "command"},
    {"super_r", "command"},
    {"meta_l", "command"},
    {"meta_r", "command"},
    {"windows", "command"},
    {"os", "command"},
    {"arrowleft", "arrow_left"},
    {"arrowright", "arrow_right"},
    {"arrowup", "arrow_up"},
    {"arrowdown", "arrow_down"},
    {"back_space", "backspace"},
    {"page_next", "page_down"},
    {"next", "page_down"},
    {"prior", "page_up"},
    {"kp_space", "space"},
    {"linefeed", "enter"},
    {"iso_left_tab", "tab"},
    {"lalt", "alt"},
}};

// X keysym names of punctuation, typed as their character when pressed alone.
constexpr std::array<std::pair<std::string_view, char>, 32> punctuationNames{{
    {"minus", '-'},       {"plus", '+'},         {"equal", '='},       {"comma", ','},
    {"period", '.'},      {"slash", '/'},        {"backslash", '\\'},  {"semicolon", ';'},
    {"colon", ':'},       {"apostrophe", '\''},  {"quotedbl", '"'},    {"grave", '`'},
    {"asciitilde", '~'},  {"exclam", '!'},       {"at", '@'},          {"numbersign", '#'},
    {"dollar", '$'},      {"percent", '%'},      {"asciicircum", '^'}, {"ampersand", '&'},
    {"asterisk", '*'},    {"parenleft", '('},    {"parenright", ')'},  {"underscore", '_'},
    {"bracketleft", '['}, {"bracketright", ']'}, {"braceleft", '{'},   {"braceright", '}'},
    {"bar", '|'},         {"less", '<'},         {"greater", '>'},     {"question", '?'},
}};

const char* whatIsPossible =
    "the helper presses only the letters a to z, enter, tab, space, backspace, escape, delete, "
    "home, end, page_up, page_down and the four arrows, alone or with command, shift, alt and "
    "control; a lone digit or punctuation key without modifiers is typed as text, and type_text "
    "types any text (no function, keypad or media keys, and no digits or punctuation with a "
    "modifier)";

[[noreturn]] void refuse(const std::string& word, const std::string& part) {
  throw std::invalid_argument("cannot press '" + (part == word ? word : part + "' in '" + word) +
                              "': " + whatIsPossible);
}

// The character a lone key types, when it names a digit or punctuation.
std::optional<char> typedCharacter(std::string_view part) {
  if (part.size() == 1) {
    const unsigned char c = static_cast<unsigned char>(part[0]);
    if (std::isdigit(c) || std::ispunct(c)) return static_cast<char>(c);
    return std::nullopt;
  }
  const std::string name = lower(part);
  for (const auto& [keysym, c] : punctuationNames) {
    if (keysym == name) return c;
  }
  return std::nullopt;
}

// One part of a combination as the command line's key names take it.
std::string tableName(std::string_view part) {
  const std::string name = lower(part);
  for (const auto& [alias, key] : modelAliases) {
    if (alias == name) return std::string(key);
  }
  return name;
}

}  // namespace

json modelKeyEvents(std::string_view keys) {
  json events = json::array();
  std::istringstream words{std::string(keys)};
  for (std::string word; words >> word;) {
    // "+" alone, or a combination ending in "+" ("ctrl++"), names the plus key itself.
    std::vector<std::string> parts;
    if (word == "+") {
      parts = {"+"};
    } else {
      std::size_t start = 0;
      for (;;) {
        const std::size_t plus = word.find('+', start);
        if (plus == std::string::npos) {
          parts.push_back(word.substr(start));
          break;
        }
        parts.push_back(word.substr(start, plus - start));
        start = plus + 1;
        if (start == word.size()) {
          parts.push_back("+");
          break;
        }
      }
    }
    if (parts.size() == 1) {
      if (const auto c = typedCharacter(parts[0])) {
        const json text = textEvents(std::string(1, *c));
        events.insert(events.end(), text.begin(), text.end());
        continue;
      }
    }
    std::string combination;
    for (const auto& part : parts) {
      if (part.empty()) refuse(word, word);
      const std::string name = tableName(part);
      if (typedCharacter(part) && parts.size() > 1) refuse(word, part);
      if (!combination.empty()) combination += '+';
      combination += name;
    }
    std::vector<std::string> pressed;
    try {
      pressed = parseKeyCombination(combination);
    } catch (const CtlFailure& failure) {
      const std::string why = failure.what();
      if (why.find(" twice ") != std::string::npos) {
        throw std::invalid_argument(why.substr(0, why.find(" in '")) + " in '" + word + "'");
      }
      for (const auto& part : parts) {
        try {
          parseKeyCombination(tableName(part));
        } catch (const CtlFailure&) {
          refuse(word, part);
        }
      }
      refuse(word, word);
    }
    const json combo = keyEvents({pressed});
    events.insert(events.end(), combo.begin(), combo.end());
  }
  if (events.empty()) throw std::invalid_argument("keys names no key: give one such as \"enter\"");
  return events;
}

std::string modelKeyNames() {
  return "a to z; enter (return), tab, space, backspace, escape (esc), delete (del), home, end, "
         "page_up (pgup, Prior), page_down (pgdn, Next), arrow_left/right/up/down (left, right, "
         "up, down, ArrowLeft ...); modifiers command (cmd, super, meta, win), control (ctrl), "
         "alt (opt, option), shift, each also with _l/_r (Control_L, Shift_R, Super_L ...). Case "
         "does not matter (Return, BackSpace, Page_Down). A lone digit or punctuation key (\"5\", "
         "\"/\", \"minus\") with no modifier is typed as that character";
}

}  // namespace velmora::ctl
