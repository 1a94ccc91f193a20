#include "desktop/bounds_record.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "core/helper_error.h"

namespace velmora {
namespace {

using nlohmann::json;
constexpr double inf = std::numeric_limits<double>::infinity();

struct Measured {
  platform::Rect rect;
  std::optional<std::array<std::int64_t, 4>> expected;  // empty: operationFailed
};

TEST(BoundsRecord, MeasuredRectanglesAreRoundedThenValidated) {
  const Measured cases[] = {
      {{10.5, -10.5, 0.5, 16384.4}, std::array<std::int64_t, 4>{11, -11, 1, 16384}},
      {{100000.4, 0, 10, 10}, std::array<std::int64_t, 4>{100000, 0, 10, 10}},
      {{-100000.4, -100000, 1, 1}, std::array<std::int64_t, 4>{-100000, -100000, 1, 1}},
      {{100000.5, 0, 10, 10}, std::nullopt},
      {{0, 0, 0.49, 10}, std::nullopt},
      {{0, 0, 16384.5, 10}, std::nullopt},
      {{0, 0, 10, -5}, std::nullopt},
      {{1000000, 0, 10, 10}, std::nullopt},
      {{0, 0, 1000000.0001, 10}, std::nullopt},
      {{inf, 0, 10, 10}, std::nullopt},
      {{0, std::nan(""), 10, 10}, std::nullopt},
      {{0, 0, 10, -inf}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.rect.x << "," << c.rect.y << "," << c.rect.width << "," << c.rect.height);
    if (c.expected) {
      const BoundsRecord record(c.rect);
      EXPECT_EQ((std::array{record.left(), record.top(), record.width(), record.height()}),
                *c.expected);
    } else {
      try {
        BoundsRecord{c.rect};
        ADD_FAILURE() << "accepted";
      } catch (HelperError error) {
        EXPECT_EQ(error, HelperError::operationFailed);
      }
    }
  }
}

TEST(BoundsRecord, HostRectanglesMustBeWholeAndInRange) {
  const std::pair<json, bool> cases[] = {
      {{{"left", 1}, {"top", 2}, {"width", 3}, {"height", 4}}, true},
      {{{"left", 1}, {"top", 2}, {"width", 3}, {"height", 4}, {"extra", "x"}}, true},
      {{{"left", 1}, {"top", 2}, {"width", 0}, {"height", 4}}, false},
      {{{"left", 100001}, {"top", 2}, {"width", 3}, {"height", 4}}, false},
      {{{"left", 1}, {"top", 2}, {"width", 3}, {"height", 16385}}, false},
      {{{"left", 3.5}, {"top", 2}, {"width", 3}, {"height", 4}}, false},
      {{{"left", 1}, {"width", 0}, {"height", 4}}, false},
      {{{"left", 1}, {"top", true}, {"width", 3}, {"height", 4}}, false},
  };
  for (const auto& [dict, accepted] : cases) {
    SCOPED_TRACE(dict.dump());
    if (accepted) {
      const BoundsRecord record(dict);
      EXPECT_EQ(record.json(), (json{{"left", 1}, {"top", 2}, {"width", 3}, {"height", 4}}));
    } else {
      try {
        BoundsRecord{dict};
        ADD_FAILURE() << "accepted";
      } catch (HelperError error) {
        EXPECT_EQ(error, HelperError::invalidRequest);
      }
    }
  }
}

TEST(BoundsRecord, JsonFormReadsBackToTheSameRecord) {
  const BoundsRecord record(platform::Rect{-20.2, 30.7, 640, 480});
  EXPECT_EQ(BoundsRecord(record.json()), record);
  EXPECT_EQ(record.json().size(), 4u);
}

TEST(BoundsRecord, ContainsIsHalfOpen) {
  const BoundsRecord box(platform::Rect{0, 0, 10, 10});
  const std::tuple<double, double, bool> cases[] = {
      {0, 0, true},       {9.999, 9.999, true},     {10, 5, false},  {5, 10, false},
      {-0.001, 5, false}, {std::nan(""), 5, false}, {5, inf, false},
  };
  for (auto [x, y, inside] : cases) EXPECT_EQ(box.contains(x, y), inside) << x << "," << y;
}

}  // namespace
}  // namespace velmora
