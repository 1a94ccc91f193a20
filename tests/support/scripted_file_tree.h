// A small in-memory file tree: directories, files with an executable bit, symbolic links.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace velmora::testing {

// Paths are absolute. Adding an item creates its missing parent directories; adding beneath a
// file is a mistake in the test and throws std::logic_error. Not synchronised on its own: the
// scripted desktop guards it.
class FileTree {
 public:
  FileTree();

  void addDirectory(const std::string& path);
  void addFile(const std::string& path, bool executable = false);
  // The target is stored as written; a relative one is taken from the link's folder.
  void addSymlink(const std::string& path, const std::string& target);
  // Something that is neither file, folder nor link (a socket, a device).
  void addOther(const std::string& path);
  // Removes the item and everything below it.
  void remove(const std::string& path);
  // The folder still exists, but listing it fails (as without read permission).
  void makeUnlistable(const std::string& directory);

  std::optional<platform::FileType> typeNoFollow(const std::string& path) const;
  // Every link resolved, "." and ".." applied; empty when an item is missing or links loop.
  std::optional<std::string> resolve(const std::string& path) const;
  // A regular file the user may run, following links; a folder can be searched, not run.
  bool isExecutable(const std::string& path) const;
  bool isDirectory(const std::string& path) const;
  // Entry names in byte order, hidden ones included.
  std::optional<std::vector<std::string>> list(const std::string& path) const;

 private:
  struct Node {
    platform::FileType type = platform::FileType::regular;
    bool executable = false;
    std::string target;
  };

  void add(const std::string& path, Node node);
  const Node* find(const std::string& normalizedPath) const;

  std::map<std::string, Node> nodes_;  // keyed by lexically normalised path
  std::set<std::string> unlistable_;
};

}  // namespace velmora::testing
