// The registry of in-flight requests, keyed by the request id exactly as it arrived. Every method
// holds the lock for one step only, and never while a token's own lock is taken.
#pragma once

#include <cstddef>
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
    return it == items_.end() ? nullptr : it->second.token;
  }

  enum class Insertion { inserted, duplicate, overBudget };

  // Each request in flight holds `bytes` of the helper's memory until it is removed. Refused when
  // the id is already in flight, or when these bytes would take the total past maxBytes; the
  // registry is then unchanged.
  Insertion insertIfAbsent(const std::string& id, std::shared_ptr<RequestToken> token,
                           std::size_t bytes, std::size_t maxBytes) {
    std::lock_guard guard(lock_);
    if (items_.contains(id)) return Insertion::duplicate;
    if (bytes > maxBytes || heldBytes_ > maxBytes - bytes) return Insertion::overBudget;
    items_.emplace(id, Item{std::move(token), bytes});
    heldBytes_ += bytes;
    return Insertion::inserted;
  }

  void remove(const std::string& id) {
    std::lock_guard guard(lock_);
    auto it = items_.find(id);
    if (it == items_.end()) return;
    heldBytes_ -= it->second.bytes;
    items_.erase(it);
  }

  std::vector<std::shared_ptr<RequestToken>> takeAll() {
    std::lock_guard guard(lock_);
    std::vector<std::shared_ptr<RequestToken>> tokens;
    tokens.reserve(items_.size());
    for (auto& entry : items_) tokens.push_back(std::move(entry.second.token));
    items_.clear();
    heldBytes_ = 0;
    return tokens;
  }

  std::size_t heldBytes() const {
    std::lock_guard guard(lock_);
    return heldBytes_;
  }

 private:
  struct Item {
    std::shared_ptr<RequestToken> token;
    std::size_t bytes = 0;
  };

  mutable std::mutex lock_;
  std::map<std::string, Item> items_;
  std::size_t heldBytes_ = 0;
};

}  // namespace velmora
