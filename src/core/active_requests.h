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

  // False when the id is already in flight; the registry is then unchanged.
  bool insertIfAbsent(const std::string& id, std::shared_ptr<RequestToken> token) {
    std::lock_guard guard(lock_);
    return items_.emplace(id, std::move(token)).second;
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
