#include "ctl/link/pretty_output.h"

#include <algorithm>
#include <cstdio>

namespace velmora::ctl {
namespace {

using nlohmann::json;

// Display width, counting each UTF-8 sequence as one column (close enough for titles).
std::size_t columns(const std::string& text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

std::string member(const json& object, const char* key) {
  if (!object.is_object() || !object.contains(key)) return "";
  return cellText(object[key]);
}

std::string hexWindowId(const json& row) {
  if (!row.is_object() || !row.contains("windowId") || !row["windowId"].is_string()) return "";
  const auto& text = row["windowId"].get_ref<const std::string&>();
  char* end = nullptr;
  const unsigned long value = std::strtoul(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0') return "";
  char hex[24];
  std::snprintf(hex, sizeof hex, "0x%lx", value);
  return hex;
}

}  // namespace

void printTable(std::ostream& out, const std::vector<std::string>& headers,
                const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::size_t> widths(headers.size());
  for (std::size_t i = 0; i < headers.size(); ++i) widths[i] = columns(headers[i]);
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < row.size() && i < widths.size(); ++i) {
      widths[i] = std::max(widths[i], columns(row[i]));
    }
  }
  auto line = [&](const std::vector<std::string>& cells) {
    std::string text;
    for (std::size_t i = 0; i < cells.size() && i < widths.size(); ++i) {
      text += cells[i];
      if (i + 1 < cells.size()) text += std::string(widths[i] - columns(cells[i]) + 2, ' ');
    }
    out << text << '\n';
  };
  line(headers);
  for (const auto& row : rows) line(row);
}

std::string boundsText(const json& bounds) {
  auto number = [&](const char* key) -> std::string {
    if (!bounds.is_object() || !bounds.contains(key) || !bounds[key].is_number()) return "?";
    return bounds[key].dump();
  };
  if (!bounds.is_object()) return "?";
  return number("left") + "," + number("top") + " " + number("width") + "x" + number("height");
}

std::string cellText(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

void printWindowRows(std::ostream& out, const json& rows) {
  if (!rows.is_array() || rows.empty()) {
    out << "no windows\n";
    return;
  }
  std::vector<std::vector<std::string>> cells;
  for (const auto& row : rows) {
    cells.push_back({member(row, "windowId"), hexWindowId(row), member(row, "processId"),
                     member(row, "focused") == "true" ? "yes" : "no",
                     member(row, "enabled") == "true" ? "yes" : "no",
                     row.is_object() && row.contains("bounds") ? boundsText(row["bounds"]) : "?",
                     member(row, "title")});
  }
  printTable(out, {"WINDOW", "HEX", "PID", "FOCUSED", "ENABLED", "BOUNDS", "TITLE"}, cells);
}

void printDisplays(std::ostream& out, const json& displays) {
  if (!displays.is_array() || displays.empty()) {
    out << "no displays\n";
    return;
  }
  std::vector<std::vector<std::string>> cells;
  for (const auto& display : displays) {
    cells.push_back(
        {member(display, "displayId"), member(display, "isMain") == "true" ? "yes" : "no",
         member(display, "scaleFactor"),
         display.is_object() && display.contains("bounds") ? boundsText(display["bounds"]) : "?",
         member(display, "pixelWidth") + "x" + member(display, "pixelHeight")});
  }
  printTable(out, {"DISPLAY", "MAIN", "SCALE", "BOUNDS", "PIXELS"}, cells);
}

void printApps(std::ostream& out, const json& apps) {
  if (!apps.is_array() || apps.empty()) {
    out << "no launchable applications\n";
    return;
  }
  std::vector<std::vector<std::string>> cells;
  for (const auto& app : apps) {
    cells.push_back(
        {member(app, "name"), member(app, "bundleId"), member(app, "source"), member(app, "path")});
  }
  printTable(out, {"NAME", "BUNDLE ID", "SOURCE", "PATH"}, cells);
}

void printMembers(std::ostream& out, const json& object) {
  for (const auto& [key, value] : object.items()) out << key << ": " << cellText(value) << '\n';
}

}  // namespace velmora::ctl
