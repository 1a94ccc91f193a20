// Reading the lines the fixture window client reports, for the tests and benchmarks that drive it.
#pragma once

#include <string>
#include <vector>

namespace velmora::testing {

// The text of a key report (` text="..."`), its escapes undone; empty when the line has none.
inline std::string keyReportText(const std::string& line) {
  const auto start = line.find(" text=\"");
  if (start == std::string::npos) return "";
  std::string text;
  for (std::size_t i = start + 7; i < line.size() && line[i] != '"'; ++i) {
    if (line[i] != '\\') {
      text += line[i];
    } else if (line[i + 1] == 'x') {
      text += static_cast<char>(std::stoi(line.substr(i + 2, 2), nullptr, 16));
      i += 3;
    } else {
      text += line[++i];
    }
  }
  return text;
}

// The text of the key presses among the report lines, in order.
inline std::string typedTextOf(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) {
    if (line.rfind("key press ", 0) == 0) text += keyReportText(line);
  }
  return text;
}

// The value of `name=` in a report line ("" when absent).
inline std::string field(const std::string& line, const std::string& name) {
  const auto at = line.find(" " + name + "=");
  if (at == std::string::npos) return "";
  const auto start = at + name.size() + 2;
  return line.substr(start, line.find(' ', start) - start);
}

// The report lines that start with head, in order.
inline std::vector<std::string> starting(const std::vector<std::string>& lines,
                                         const std::string& head) {
  std::vector<std::string> found;
  for (const auto& line : lines) {
    if (line.rfind(head, 0) == 0) found.push_back(line);
  }
  return found;
}

}  // namespace velmora::testing
