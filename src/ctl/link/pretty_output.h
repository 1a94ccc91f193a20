// Readable renderings of the helper's results: tables of rows, key-value lists.
#pragma once

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

namespace velmora::ctl {

// Columns padded to their widest cell; the last column is not padded.
void printTable(std::ostream& out, const std::vector<std::string>& headers,
                const std::vector<std::vector<std::string>>& rows);

// "LEFT,TOP WIDTHxHEIGHT", or "?" for anything that is not a bounds object.
std::string boundsText(const nlohmann::json& bounds);
// A JSON value as short text: strings bare, the rest as compact JSON.
std::string cellText(const nlohmann::json& value);

void printWindowRows(std::ostream& out, const nlohmann::json& rows);
void printDisplays(std::ostream& out, const nlohmann::json& displays);
void printApps(std::ostream& out, const nlohmann::json& apps);
// Every member on its own line as "name: value", in the object's order.
void printMembers(std::ostream& out, const nlohmann::json& object);

}  // namespace velmora::ctl
