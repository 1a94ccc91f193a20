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
  // For entries known by an identifier their place alone gives (a desktop-file ID): that
  // identifier. The first entry found with it takes it, whether or not it reads or is admitted,
  // and hides every later one unread. Empty for a catalogue whose records are told apart by
  // their target instead (one record per executable).
  virtual std::optional<std::string> placeIdentifier(const std::string& /*path*/,
                                                     const CatalogueRoot& /*root*/) const {
    return std::nullopt;
  }
};

using AppCatalogues = std::vector<std::shared_ptr<const AppCatalogue>>;
// Makes the catalogues of one walk, in walking order. Called only once the walk is allowed, so
// that nothing (the home folder, say) is asked for before.
using AppCatalogueSource = std::function<AppCatalogues(platform::FileSystem&)>;

}  // namespace velmora
