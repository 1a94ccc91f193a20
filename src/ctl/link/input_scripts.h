// Human-friendly input turned into the helper's event scripts: window ids, key combinations,
// rectangles, clicks, typing, scrolling.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::ctl {

// A window id in the helper's canonical decimal form, from decimal or 0x hexadecimal text;
// empty unless it names a value from 1 to 4294967295.
std::optional<std::string> canonicalWindowId(std::string_view text);

// "cmd+shift+a" as the helper's key names, modifiers first: {"command", "shift", "a"}. Accepts
// common aliases (ctrl, opt, esc, return, pgup, left, ...) in any letter case. Throws CtlFailure
// (exitUsage) for a key the helper has no name for.
std::vector<std::string> parseKeyCombination(std::string_view text);
// The helper's key names, as a sentence for error messages.
std::string keyNameList();

// "LEFT,TOP,WIDTH,HEIGHT" as a bounds object; throws CtlFailure (exitUsage).
nlohmann::json parseBounds(std::string_view text);
// A decimal number (fractions allowed); throws CtlFailure (exitUsage) naming what.
double parseCoordinate(std::string_view text, std::string_view what);
// A whole number; throws CtlFailure (exitUsage) naming what.
long long parseWholeNumber(std::string_view text, std::string_view what);

nlohmann::json moveEvent(double x, double y);
// Move, then press and release (twice for a double click), all at (x, y).
nlohmann::json clickEvents(double x, double y, const std::string& button, bool doubleClick);
// One text event; the helper refuses control characters and more than 4096 UTF-16 units.
nlohmann::json textEvents(const std::string& text);

// One input script of a longer typing, and how much of the text it covers.
struct TypingStep {
  nlohmann::json events;
  std::size_t units = 0;  // UTF-16 code units of the text; a line feed or a tab counts one
};
// Text as scripts the helper accepts: line feeds (and carriage returns) become the "enter" key,
// tabs the "tab" key, the rest text events of at most maxUnits UTF-16 units per script, split
// where a character boundary is certain. Throws CtlFailure (exitUsage) for any other control
// character.
std::vector<TypingStep> typingSteps(std::string_view text, std::size_t maxUnits = 4096);
// Each combination pressed in order and released in reverse, one combination after another.
nlohmann::json keyEvents(const std::vector<std::vector<std::string>>& combinations);
// Move to (x, y) so the scroll lands there, then one scroll step.
nlohmann::json scrollEvents(double x, double y, long long deltaX, long long deltaY);

}  // namespace velmora::ctl
