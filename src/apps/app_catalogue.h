// A kind of installed-application catalogue: where its entries live, which directory entries are
// its entries, and how one entry reads. The deny policy, the limits of the walk, the fingerprint
// and the order are the same for every kind and live elsewhere.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/app_candidate.h"

namespace velmora {

struct CatalogueRoot {
  std::string path;
  std::string source;  // the label its records carry
};

class AppCatalogue {
 public:
  virtual ~AppCatalogue() = default;
  // Folders to walk, in order.
  virtual std::vector<CatalogueRoot> roots() const = 0;
  // True for a directory entry name that is one of this catalogue's entries (never descended
  // into, whether or not it reads).
  virtual bool isEntryName(std::string_view name) const = 0;
  // The entry at path, or nothing when it is not a readable, well-formed entry.
  virtual std::optional<AppCandidate> read(const std::string& path) const = 0;
};

}  // namespace velmora
