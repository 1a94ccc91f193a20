#include "support/scripted_file_tree.h"

#include <algorithm>
#include <stdexcept>

namespace velmora::testing {
namespace {

using platform::FileType;

// Matches what the kernel accepts before it reports ELOOP.
constexpr int maxLinkHops = 32;

std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::string join(const std::vector<std::string>& parts) {
  if (parts.empty()) return "/";
  std::string path;
  for (const auto& part : parts) path += "/" + part;
  return path;
}

std::string lexicallyNormal(const std::string& path) {
  if (path.empty() || path.front() != '/') {
    throw std::logic_error("scripted file tree: not an absolute path: " + path);
  }
  std::vector<std::string> parts;
  for (auto& part : components(path)) {
    if (part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(std::move(part));
  }
  return join(parts);
}

}  // namespace

FileTree::FileTree() { nodes_["/"] = Node{FileType::directory, true, {}}; }

void FileTree::add(const std::string& path, Node node) {
  const std::string normal = lexicallyNormal(path);
  if (normal == "/") throw std::logic_error("scripted file tree: the root cannot be replaced");
  const auto parts = components(normal);
  std::vector<std::string> prefix;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    prefix.push_back(parts[i]);
    auto [it, inserted] = nodes_.try_emplace(join(prefix), Node{FileType::directory, true, {}});
    if (!inserted && it->second.type != FileType::directory) {
      throw std::logic_error("scripted file tree: parent is not a folder: " + it->first);
    }
  }
  nodes_[normal] = std::move(node);
}

void FileTree::addDirectory(const std::string& path) {
  add(path, Node{FileType::directory, true, {}});
}

void FileTree::addFile(const std::string& path, bool executable) {
  add(path, Node{FileType::regular, executable, {}});
}

void FileTree::addSymlink(const std::string& path, const std::string& target) {
  add(path, Node{FileType::symbolicLink, false, target});
}

void FileTree::addOther(const std::string& path) { add(path, Node{FileType::other, false, {}}); }

void FileTree::remove(const std::string& path) {
  const std::string normal = lexicallyNormal(path);
  if (normal == "/") throw std::logic_error("scripted file tree: the root cannot be removed");
  nodes_.erase(normal);
  const std::string below = normal + "/";
  auto it = nodes_.lower_bound(below);
  while (it != nodes_.end() && it->first.starts_with(below)) it = nodes_.erase(it);
}

void FileTree::makeUnlistable(const std::string& directory) {
  unlistable_.insert(lexicallyNormal(directory));
}

const FileTree::Node* FileTree::find(const std::string& normalizedPath) const {
  const auto it = nodes_.find(normalizedPath);
  return it == nodes_.end() ? nullptr : &it->second;
}

std::optional<std::string> FileTree::resolve(const std::string& path) const {
  if (path.empty() || path.front() != '/') return std::nullopt;
  // Components still to walk, the next one last.
  std::vector<std::string> pending = components(path);
  std::reverse(pending.begin(), pending.end());
  std::vector<std::string> resolved;
  int hops = 0;
  while (!pending.empty()) {
    std::string part = std::move(pending.back());
    pending.pop_back();
    if (part == ".") continue;
    if (part == "..") {
      if (!resolved.empty()) resolved.pop_back();
      continue;
    }
    resolved.push_back(std::move(part));
    const Node* node = find(join(resolved));
    if (node == nullptr) return std::nullopt;
    if (node->type == FileType::symbolicLink) {
      if (++hops > maxLinkHops) return std::nullopt;
      resolved.pop_back();
      if (node->target.starts_with('/')) resolved.clear();
      auto targetParts = components(node->target);
      pending.insert(pending.end(), targetParts.rbegin(), targetParts.rend());
    } else if (node->type != FileType::directory && !pending.empty()) {
      return std::nullopt;  // a file in the middle of a path
    }
  }
  return join(resolved);
}

std::optional<platform::FileType> FileTree::typeNoFollow(const std::string& path) const {
  if (path.empty() || path.front() != '/') return std::nullopt;
  auto parts = components(path);
  if (parts.empty()) return FileType::directory;
  if (parts.back() == "." || parts.back() == "..") {
    const auto target = resolve(path);
    if (!target) return std::nullopt;
    return find(*target)->type;
  }
  // Links on the way are followed; only the last one is not.
  const std::string name = parts.back();
  parts.pop_back();
  const auto parent = resolve(join(parts));
  if (!parent) return std::nullopt;
  const Node* parentNode = find(*parent);
  if (parentNode->type != FileType::directory) return std::nullopt;
  const Node* node = find(*parent == "/" ? "/" + name : *parent + "/" + name);
  if (node == nullptr) return std::nullopt;
  return node->type;
}

bool FileTree::isExecutable(const std::string& path) const {
  const auto target = resolve(path);
  if (!target) return false;
  const Node* node = find(*target);
  return node->type == FileType::regular && node->executable;
}

bool FileTree::isDirectory(const std::string& path) const {
  const auto target = resolve(path);
  return target && find(*target)->type == FileType::directory;
}

std::optional<std::vector<std::string>> FileTree::list(const std::string& path) const {
  const auto target = resolve(path);
  if (!target || find(*target)->type != FileType::directory || unlistable_.contains(*target)) {
    return std::nullopt;
  }
  const std::string below = *target == "/" ? "/" : *target + "/";
  std::vector<std::string> names;
  for (auto it = nodes_.lower_bound(below); it != nodes_.end() && it->first.starts_with(below);
       ++it) {
    const std::string rest = it->first.substr(below.size());
    if (!rest.empty() && rest.find('/') == std::string::npos) names.push_back(rest);
  }
  return names;
}

}  // namespace velmora::testing
