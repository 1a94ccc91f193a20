#include "apps/desktop_entry_catalogue.h"

#include <algorithm>
#include <cstdlib>

#include "apps/app_admission.h"
#include "apps/bundle_catalogue.h"
#include "apps/desktop_entry_exec.h"
#include "apps/desktop_entry_file.h"
#include "apps/lexical_path.h"
#include "core/globals.h"
#include "core/text_checks.h"

namespace velmora {
namespace {

constexpr std::string_view entrySuffix = ".desktop";

std::vector<std::string> splitList(const char* value, char separator) {
  std::vector<std::string> items;
  if (value == nullptr) return items;
  std::string_view rest = value;
  while (true) {
    const auto cut = rest.find(separator);
    if (const auto item = rest.substr(0, cut); !item.empty()) items.emplace_back(item);
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  return items;
}

std::vector<std::string> absoluteOnly(std::vector<std::string> folders) {
  std::erase_if(folders, [](const std::string& folder) { return !folder.starts_with('/'); });
  return folders;
}

const std::string* rawValue(const DesktopEntryKeys& keys, std::string_view key) {
  const auto found = keys.find(key);
  return found == keys.end() ? nullptr : &found->second;
}

// Absent is false; a value other than true or false is no answer.
std::optional<bool> flag(const DesktopEntryKeys& keys, std::string_view key) {
  const std::string* raw = rawValue(keys, key);
  return raw == nullptr ? std::optional<bool>(false) : desktopEntryBoolean(*raw);
}

bool sharesAny(const std::vector<std::string>& listed, const std::vector<std::string>& wanted) {
  return std::any_of(listed.begin(), listed.end(), [&](const std::string& item) {
    return std::find(wanted.begin(), wanted.end(), item) != wanted.end();
  });
}

bool shownOnThisDesktop(const DesktopEntryKeys& keys, const std::vector<std::string>& desktops) {
  if (const std::string* only = rawValue(keys, "OnlyShowIn");
      only != nullptr && !sharesAny(desktopEntryList(*only), desktops)) {
    return false;
  }
  const std::string* notIn = rawValue(keys, "NotShowIn");
  return notIn == nullptr || !sharesAny(desktopEntryList(*notIn), desktops);
}

bool deniedByPolicy(const DesktopEntryKeys& keys, const std::string& id) {
  const Globals& policy = globals();
  if (policy.blockedDesktopEntryIds.contains(id)) return true;
  const std::string* categories = rawValue(keys, "Categories");
  if (categories == nullptr) return false;
  for (const auto& category : desktopEntryList(*categories)) {
    if (policy.blockedDesktopCategories.contains(category)) return true;
  }
  return false;
}

}  // namespace

DesktopEntrySettings desktopEntrySettings(
    const std::string& home, const std::function<const char*(const char*)>& environment) {
  DesktopEntrySettings settings;
  const char* dataHome = environment("XDG_DATA_HOME");
  settings.dataHome = dataHome != nullptr && *dataHome == '/'
                          ? std::string(dataHome)
                          : appendingPathComponent(home, ".local/share");
  settings.dataDirs = absoluteOnly(splitList(environment("XDG_DATA_DIRS"), ':'));
  if (settings.dataDirs.empty()) settings.dataDirs = {"/usr/local/share", "/usr/share"};
  settings.currentDesktops = splitList(environment("XDG_CURRENT_DESKTOP"), ':');
  settings.languages = desktopEntryLanguages(environment);
  settings.searchPath = absoluteOnly(splitList(environment("PATH"), ':'));
  if (settings.searchPath.empty()) settings.searchPath = {"/usr/local/bin", "/usr/bin", "/bin"};
  return settings;
}

std::optional<std::string> desktopFileId(const std::string& root, const std::string& path) {
  const std::string prefix = root.ends_with('/') ? root : root + "/";
  if (!path.starts_with(prefix) || !path.ends_with(entrySuffix)) return std::nullopt;
  std::string id = path.substr(prefix.size(), path.size() - prefix.size() - entrySuffix.size());
  if (id.empty()) return std::nullopt;
  std::replace(id.begin(), id.end(), '/', '-');
  return id;
}

DesktopEntryCatalogue::DesktopEntryCatalogue(platform::FileSystem& files,
                                             DesktopEntrySettings settings)
    : files_(files), settings_(std::move(settings)) {}

std::vector<CatalogueRoot> DesktopEntryCatalogue::roots() const {
  std::vector<CatalogueRoot> roots = {
      {appendingPathComponent(settings_.dataHome, "applications"), "user_applications"}};
  for (const auto& dir : settings_.dataDirs) {
    roots.push_back({appendingPathComponent(dir, "applications"), "applications"});
  }
  return roots;
}

bool DesktopEntryCatalogue::isEntryName(std::string_view name) const {
  return name.ends_with(entrySuffix);
}

// An absolute path as written, or a bare name looked up on the search path; links resolved.
std::optional<std::string> DesktopEntryCatalogue::program(const std::string& word) const {
  std::optional<std::string> found;
  if (word.starts_with('/')) {
    found = word;
  } else if (!word.empty() && word.find('/') == std::string::npos) {
    for (const auto& dir : settings_.searchPath) {
      const std::string candidate = appendingPathComponent(dir, word);
      if (files_.isExecutableFile(candidate)) {
        found = candidate;
        break;
      }
    }
  }
  if (!found || !files_.isExecutableFile(*found)) return std::nullopt;
  return files_.resolvingSymlinks(*found);
}

std::optional<AppCandidate> DesktopEntryCatalogue::read(const std::string& path,
                                                        const CatalogueRoot& root) const {
  if (!path.ends_with(entrySuffix)) return std::nullopt;
  if (!admissibleEntryPath(files_, path)) return std::nullopt;
  const auto id = desktopFileId(root.path, path);
  if (!id) return std::nullopt;
  const auto text = files_.readSmallFile(path, maxDesktopEntryBytes);
  if (!text) return std::nullopt;
  const auto keys = parseDesktopEntry(*text);
  if (!keys) return std::nullopt;

  const std::string* type = rawValue(*keys, "Type");
  if (type == nullptr || *type != "Application") return std::nullopt;
  for (const char* hiding : {"NoDisplay", "Hidden", "Terminal"}) {
    if (flag(*keys, hiding) != false) return std::nullopt;
  }
  if (!shownOnThisDesktop(*keys, settings_.currentDesktops)) return std::nullopt;
  if (deniedByPolicy(*keys, *id)) return std::nullopt;

  const std::string* rawName = localizedRawValue(*keys, "Name", settings_.languages);
  const auto name = rawName ? desktopEntryString(*rawName) : std::nullopt;
  if (!name) return std::nullopt;

  if (const std::string* tryExec = rawValue(*keys, "TryExec")) {
    const auto word = desktopEntryString(*tryExec);
    if (!word || !program(*word)) return std::nullopt;
  }
  // An entry started only over D-Bus has no Exec, and nothing to run here.
  const std::string* rawExec = rawValue(*keys, "Exec");
  const auto exec = rawExec ? desktopEntryString(*rawExec) : std::nullopt;
  if (!exec) return std::nullopt;
  ExecFieldValues fields;
  if (const std::string* icon = localizedRawValue(*keys, "Icon", settings_.languages)) {
    if (auto decoded = desktopEntryString(*icon); decoded && !decoded->empty()) {
      fields.icon = std::move(*decoded);
    }
  }
  fields.name = trimmed(*name);
  fields.entryPath = path;
  auto arguments = parseExecLine(*exec, fields);
  if (!arguments) return std::nullopt;
  auto target = program(arguments->front());
  if (!target) return std::nullopt;

  AppCandidate candidate;
  candidate.path = path;
  candidate.target = std::move(*target);
  candidate.identifier = *id;
  candidate.rawName = *name;
  AppLaunchCommand command;
  command.arguments = std::move(*arguments);
  if (const std::string* rawPath = rawValue(*keys, "Path")) {
    if (auto folder = desktopEntryString(*rawPath);
        folder && folder->starts_with('/') && files_.isDirectoryFollowingLinks(*folder)) {
      command.workingDirectory = std::move(*folder);
    }
  }
  candidate.command = std::move(command);
  return candidate;
}

AppCatalogues bundleAndDesktopEntryCatalogues(platform::FileSystem& files) {
  const auto environment = [](const char* name) { return std::getenv(name); };
  return {std::make_shared<const BundleCatalogue>(files),
          std::make_shared<const DesktopEntryCatalogue>(
              files, desktopEntrySettings(files.homeDirectory(), environment))};
}

}  // namespace velmora
