#include "apps/desktop_entry_exec.h"

namespace velmora {
namespace {

// Characters an argument may hold only inside quotes.
bool reservedOutsideQuotes(char c) {
  switch (c) {
    case '\t':
    case '\n':
    case '"':
    case '\'':
    case '\\':
    case '>':
    case '<':
    case '~':
    case '|':
    case '&':
    case ';':
    case '$':
    case '*':
    case '?':
    case '#':
    case '(':
    case ')':
    case '`':
      return true;
    default:
      return false;
  }
}

bool escapableInQuotes(char c) { return c == '"' || c == '`' || c == '$' || c == '\\'; }

// One word with its quotes taken away; whether any part of it was quoted ("%i" names the icon
// only as a bare word of its own, and a quoted empty word stays an argument).
struct Word {
  std::string text;
  bool anyQuoted = false;
};

std::optional<std::vector<Word>> splitWords(std::string_view exec) {
  std::vector<Word> words;
  Word word;
  bool inWord = false;
  bool inQuotes = false;
  for (std::size_t i = 0; i < exec.size(); ++i) {
    const char c = exec[i];
    if (inQuotes) {
      if (c == '"') {
        inQuotes = false;
        continue;
      }
      char put = c;
      if (c == '\\') {
        if (i + 1 >= exec.size() || !escapableInQuotes(exec[i + 1])) return std::nullopt;
        put = exec[++i];
      }
      word.text.push_back(put);
      continue;
    }
    if (c == ' ') {
      if (inWord) words.push_back(std::move(word));
      word = {};
      inWord = false;
      continue;
    }
    inWord = true;
    if (c == '"') {
      inQuotes = true;
      word.anyQuoted = true;
      continue;
    }
    if (reservedOutsideQuotes(c)) return std::nullopt;
    word.text.push_back(c);
  }
  if (inQuotes) return std::nullopt;
  if (inWord) words.push_back(std::move(word));
  return words;
}

bool isFileCode(char c) {
  switch (c) {
    case 'f':
    case 'F':
    case 'u':
    case 'U':  // no files or URLs are passed
    case 'd':
    case 'D':
    case 'n':
    case 'N':
    case 'v':
    case 'm':  // deprecated
      return true;
    default:
      return false;
  }
}

}  // namespace

std::optional<std::vector<std::string>> parseExecLine(std::string_view exec,
                                                      const ExecFieldValues& fields) {
  const auto words = splitWords(exec);
  if (!words) return std::nullopt;
  std::vector<std::string> arguments;
  for (const Word& word : *words) {
    const std::string& text = word.text;
    if (!word.anyQuoted && text == "%i") {
      if (fields.icon) {
        arguments.emplace_back("--icon");
        arguments.push_back(*fields.icon);
      }
      continue;
    }
    std::string expanded;
    bool onlyRemovedCodes = !word.anyQuoted;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] != '%') {
        expanded.push_back(text[i]);
        onlyRemovedCodes = false;
        continue;
      }
      if (i + 1 >= text.size()) return std::nullopt;
      const char code = text[++i];
      if (code == '%') {
        expanded.push_back('%');
        onlyRemovedCodes = false;
      } else if (code == 'c') {
        expanded += fields.name;
        onlyRemovedCodes = false;
      } else if (code == 'k') {
        expanded += fields.entryPath;
        onlyRemovedCodes = false;
      } else if (!isFileCode(code)) {
        return std::nullopt;  // %i inside a longer word, or a code not defined
      }
    }
    if (onlyRemovedCodes) continue;
    arguments.push_back(std::move(expanded));
  }
  if (arguments.empty() || arguments.front().empty()) return std::nullopt;
  return arguments;
}

}  // namespace velmora
