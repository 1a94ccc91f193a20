#include "platform/linux/bundle_reader.h"

#include <sys/stat.h>

#include <algorithm>

#include "platform/linux/regular_file.h"
#include "platform/linux/strings_table.h"

namespace velmora::platform::linux_os {
namespace {

// Information dictionaries and strings tables are small; anything larger is not read.
constexpr std::size_t maxBundleFileBytes = 1 << 20;

std::optional<std::string> readSmallFile(const std::string& path) {
  return readRegularFile(path, maxBundleFileBytes);
}

std::optional<InfoDictionary> readInfoPlist(const std::string& path) {
  const auto bytes = readSmallFile(path);
  if (!bytes) return std::nullopt;
  if (bytes->starts_with("bplist")) return parsePropertyListDictionary(*bytes);
  return parsePropertyListDictionary(decodeTextFile(*bytes));
}

// A name that stays one component inside Contents/MacOS.
bool isSingleComponent(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

void addLocale(std::vector<std::string>& names, std::string value) {
  if (const std::size_t cut = value.find_first_of(".@"); cut != std::string::npos) {
    value.resize(cut);
  }
  if (value.empty() || value == "C" || value == "POSIX") return;
  auto add = [&names](const std::string& name) {
    if (isSingleComponent(name) && std::find(names.begin(), names.end(), name) == names.end()) {
      names.push_back(name);
    }
  };
  add(value);
  if (const std::size_t underscore = value.find('_'); underscore != std::string::npos) {
    std::string dashed = value;
    dashed[underscore] = '-';
    add(dashed);
    add(value.substr(0, underscore));
  }
}

}  // namespace

std::vector<std::string> preferredLocalizations(
    const std::function<const char*(const char*)>& environment) {
  std::vector<std::string> names;
  const char* language = environment("LANGUAGE");
  if (language != nullptr && *language != '\0') {
    std::string list = language;
    std::size_t start = 0;
    while (start <= list.size()) {
      std::size_t end = list.find(':', start);
      if (end == std::string::npos) end = list.size();
      addLocale(names, list.substr(start, end - start));
      start = end + 1;
    }
  } else {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
      const char* value = environment(variable);
      if (value != nullptr && *value != '\0') {
        addLocale(names, value);
        break;
      }
    }
  }
  for (const char* fallback : {"en", "English", "Base"}) {
    if (std::find(names.begin(), names.end(), fallback) == names.end()) names.push_back(fallback);
  }
  return names;
}

std::optional<BundleInfo> readBundle(const std::string& bundlePath,
                                     const std::vector<std::string>& localizations) {
  struct stat info {};
  if (::stat(bundlePath.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
  BundleInfo bundle;
  bundle.infoDictionary = readInfoPlist(bundlePath + "/Contents/Info.plist");
  if (!bundle.infoDictionary) return std::nullopt;
  for (const auto& language : localizations) {
    const auto bytes =
        readSmallFile(bundlePath + "/Contents/Resources/" + language + ".lproj/InfoPlist.strings");
    if (!bytes) continue;
    if (auto table = parseStringsTable(*bytes)) {
      bundle.localizedInfoDictionary = std::move(table);
      break;
    }
  }
  const auto executable = bundle.infoDictionary->find("CFBundleExecutable");
  if (executable != bundle.infoDictionary->end() && executable->second &&
      isSingleComponent(*executable->second)) {
    bundle.executablePath = bundlePath + "/Contents/MacOS/" + *executable->second;
  }
  return bundle;
}

std::optional<std::string> enclosingBundle(const std::string& executablePath) {
  constexpr std::string_view layout = "/Contents/MacOS/";
  const std::size_t slash = executablePath.rfind('/');
  if (slash == std::string::npos || slash + 1 < layout.size()) return std::nullopt;
  const std::size_t layoutStart = slash + 1 - layout.size();
  if (executablePath.compare(layoutStart, layout.size(), layout) != 0) return std::nullopt;
  std::string bundle = executablePath.substr(0, layoutStart);
  if (!bundle.ends_with(".app") || bundle.size() <= 5) return std::nullopt;
  return bundle;
}

}  // namespace velmora::platform::linux_os
