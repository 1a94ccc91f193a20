#include "support/bundle_fixtures.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace velmora::testing {
namespace {

std::string xmlEscaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string infoPlistXml(const BundleSpec& spec) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n<dict>\n";
  for (const auto& [key, value] : spec.info) {
    xml += "  <key>" + xmlEscaped(key) + "</key>\n  " + value + "\n";
  }
  xml += "</dict>\n</plist>\n";
  return xml;
}

}  // namespace

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "velmora-apps-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  char resolved[PATH_MAX];
  if (::realpath(pattern.c_str(), resolved) == nullptr) throw std::runtime_error("realpath");
  path_ = resolved;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Folders made unreadable by a test are opened up again so they can be removed.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) ::chmod(it->path().c_str(), 0755);
  }
  std::filesystem::remove_all(path_, ignored);
}

std::string plistString(const std::string& text) {
  return "<string>" + xmlEscaped(text) + "</string>";
}

std::string plistInteger(long long value) {
  return "<integer>" + std::to_string(value) + "</integer>";
}

void makeDirectories(const std::string& path) { std::filesystem::create_directories(path); }

void writeFile(const std::string& path, const std::string& bytes, unsigned mode) {
  makeDirectories(std::filesystem::path(path).parent_path().string());
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) throw std::runtime_error("cannot write " + path);
  }
  ::chmod(path.c_str(), mode);
}

void makeSymlink(const std::string& target, const std::string& link) {
  makeDirectories(std::filesystem::path(link).parent_path().string());
  std::filesystem::create_symlink(target, link);
}

std::string binaryPlistOf(const std::string& xml);  // bundle_fixtures_binary.cpp

void writeBundle(const std::string& path, const BundleSpec& spec) {
  makeDirectories(path + "/Contents/MacOS");
  const std::string xml = infoPlistXml(spec);
  writeFile(path + "/Contents/Info.plist", spec.binaryInfoPlist ? binaryPlistOf(xml) : xml);
  if (spec.executableName) {
    writeFile(path + "/Contents/MacOS/" + *spec.executableName, spec.executableContents,
              spec.executableMode);
  }
  for (const auto& [language, bytes] : spec.localizedStrings) {
    writeFile(path + "/Contents/Resources/" + language + ".lproj/InfoPlist.strings", bytes);
  }
}

}  // namespace velmora::testing
