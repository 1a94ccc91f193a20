// The registry of in-flight requests, keyed by the request id exactly as it arrived. Every method
// holds the lock for one step only, and never while a token's own lock is taken.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/request_token.h"

namespace velmora {

class ActiveRequests {
 public:
  std::shared_ptr<RequestToken> lookup(const std::string& id) const {
    std::lock_guard guard(lock_);
    auto it = items_.find(id);
    return it == items_.end() ? nullptr : it->second;
  }

  enum class Insertion { inserted, duplicate, full };

  // Refused when the id is already in flight, or when maxItems requests already are; the
  // registry is then unchanged.
  Insertion insertIfAbsent(const std::string& id, std::shared_ptr<RequestToken> token,
                           std::size_t maxItems) {
    std::lock_guard guard(lock_);
    if (items_.contains(id)) return Insertion::duplicate;
    if (items_.size() >= maxItems) return Insertion::full;
    items_.emplace(id, std::move(token));
    return Insertion::inserted;
  }

  void remove(const std::string& id) {
    std::lock_guard guard(lock_);
    items_.erase(id);
  }

  std::vector<std::shared_ptr<RequestToken>> takeAll() {
    std::lock_guard guard(lock_);
    std::vector<std::shared_ptr<RequestToken>> tokens;
    tokens.reserve(items_.size());
    for (auto& entry : items_) tokens.push_back(std::move(entry.second));
    items_.clear();
    return tokens;
  }

 private:
  mutable std::mutex lock_;
  std::map<std::string, std::shared_ptr<RequestToken>> items_;
};

}  // namespace velmora
