#include "core/argument_readers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "core/helper_error.h"

namespace velmora {
namespace {

using nlohmann::json;

// Each case puts one value under "v"; std::nullopt means the reader must refuse it.
template <class T>
struct ReaderCase {
  const char* label;
  json value;
  std::optional<T> expected;
};

template <class T, class Reader>
void checkCases(const std::vector<ReaderCase<T>>& cases, Reader read) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const json object = {{"v", c.value}};
    if (c.expected) {
      EXPECT_EQ(read(object, "v"), *c.expected);
    } else {
      try {
        read(object, "v");
        ADD_FAILURE() << "accepted";
      } catch (HelperError error) {
        EXPECT_EQ(error, HelperError::invalidRequest);
      }
    }
  }
}

TEST(ArgumentReaders, IntFieldAcceptsWholeNumbersInThe32BitRangeOnly) {
  checkCases<std::int64_t>(
      {
          {"largest", 2147483647, 2147483647},
          {"one past largest", 2147483648LL, std::nullopt},
          {"smallest", -2147483648LL, -2147483648LL},
          {"one below smallest", -2147483649LL, std::nullopt},
          {"whole double", 7.0, 7},
          {"exponent form", json::parse("2e0"), 2},
          {"half", 7.5, std::nullopt},
          {"nearly whole", 2.0000001, std::nullopt},
          {"negative zero", -0.0, 0},
          {"huge unsigned", json(std::numeric_limits<std::uint64_t>::max()), std::nullopt},
          {"text", "7", std::nullopt},
          {"true", true, std::nullopt},
          {"false", false, std::nullopt},
          {"null", nullptr, std::nullopt},
          {"list", json::array({1}), std::nullopt},
          {"infinity", std::numeric_limits<double>::infinity(), std::nullopt},
          {"nan", std::nan(""), std::nullopt},
      },
      intField);
}

TEST(ArgumentReaders, DoubleFieldAcceptsFiniteNumbersOnly) {
  checkCases<double>(
      {
          {"integer", 1, 1.0},
          {"fraction", -3.25, -3.25},
          {"true", true, std::nullopt},
          {"text", "1.5", std::nullopt},
          {"infinity", -std::numeric_limits<double>::infinity(), std::nullopt},
          {"nan", std::nan(""), std::nullopt},
      },
      doubleField);
}

TEST(ArgumentReaders, BoolFieldAcceptsBooleansOnly) {
  checkCases<bool>(
      {
          {"true", true, true},
          {"false", false, false},
          {"one", 1, std::nullopt},
          {"zero", 0, std::nullopt},
          {"text", "true", std::nullopt},
      },
      boolField);
}

TEST(ArgumentReaders, StringFieldReturnsTextUnchanged) {
  checkCases<std::string>(
      {
          {"empty", "", ""},
          {"spaces kept", "  a  ", "  a  "},
          {"number", 5, std::nullopt},
          {"null", nullptr, std::nullopt},
      },
      stringField);
}

TEST(ArgumentReaders, EveryReaderRefusesAMissingMember) {
  const json empty = json::object();
  EXPECT_THROW(stringField(empty, "v"), HelperError);
  EXPECT_THROW(intField(empty, "v"), HelperError);
  EXPECT_THROW(doubleField(empty, "v"), HelperError);
  EXPECT_THROW(boolField(empty, "v"), HelperError);
}

TEST(ArgumentReaders, RoundingGoesHalfAwayFromZero) {
  const std::pair<double, double> cases[] = {{2.5, 3},
                                             {-2.5, -3},
                                             {0.5, 1},
                                             {0.49, 0},
                                             {-0.49, -0},
                                             {0.49999999999999994, 0},
                                             {1e15 + 0.5, 1e15 + 1}};
  for (auto [input, expected] : cases) EXPECT_EQ(roundHalfAwayFromZero(input), expected) << input;
}

}  // namespace
}  // namespace velmora
