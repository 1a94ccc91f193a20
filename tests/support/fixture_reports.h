// Reading the lines the fixture window client reports, for the tests and benchmarks that drive it.
#pragma once

#include <string>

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

}  // namespace velmora::testing
