// The one rectangle type. A record that exists always satisfies the range invariants, so nothing
// downstream checks them again.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>

#include "platform/platform.h"

namespace velmora {

class BoundsRecord {
 public:
  // From a rectangle the helper measured itself; HelperError::operationFailed when implausible.
  explicit BoundsRecord(const platform::Rect& rect);
  // From a rectangle the host sent; HelperError::invalidRequest when malformed or out of range.
  explicit BoundsRecord(const nlohmann::json& dict);

  std::int64_t left() const { return left_; }
  std::int64_t top() const { return top_; }
  std::int64_t width() const { return width_; }
  std::int64_t height() const { return height_; }

  nlohmann::json json() const;
  // Half-open: the left and top edges are inside, the right and bottom edges outside.
  bool contains(double x, double y) const;

  friend bool operator==(const BoundsRecord&, const BoundsRecord&) = default;

 private:
  std::int64_t left_ = 0;
  std::int64_t top_ = 0;
  std::int64_t width_ = 0;
  std::int64_t height_ = 0;
};

}  // namespace velmora
