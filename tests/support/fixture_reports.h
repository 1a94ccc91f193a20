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

}  // namespace velmora::testing
