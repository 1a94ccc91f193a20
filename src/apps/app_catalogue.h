// A kind of installed-application catalogue: where its entries live, which directory entries are
// its entries, and how one entry reads. The deny policy, the limits of the walk, the fingerprint
// and the order are the same for every kind and live elsewhere.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/app_candidate.h"
#include "platform/platform.h"

namespace velmora {

struct CatalogueRoot {
  std::string path;
  std::string source;  // the label its records carry
};

// Which earlier record hides a later one of the same catalogue.
enum class DuplicateRule {
  sameTarget,      // one record per executable
  sameIdentifier,  // one record per identifier, the first root's winning
};

class AppCatalogue {
 public:
  virtual ~AppCatalogue() = default;
  // Folders to walk, in order.
  virtual std::vector<CatalogueRoot> roots() const = 0;
  // True for a directory entry name that is one of this catalogue's entries (never descended
  // into, whether or not it reads).
  virtual bool isEntryName(std::string_view name) const = 0;
  // The entry at path, found below root, or nothing when it is not a readable, well-formed
  // entry this catalogue offers.
  virtual std::optional<AppCandidate> read(const std::string& path,
                                           const CatalogueRoot& root) const = 0;
  virtual DuplicateRule duplicateRule() const { return DuplicateRule::sameTarget; }
};

using AppCatalogues = std::vector<std::shared_ptr<const AppCatalogue>>;
// Makes the catalogues of one walk, in walking order. Called only once the walk is allowed, so
// that nothing (the home folder, say) is asked for before.
using AppCatalogueSource = std::function<AppCatalogues(platform::FileSystem&)>;

}  // namespace velmora
