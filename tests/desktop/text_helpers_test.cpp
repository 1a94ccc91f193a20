#include <gtest/gtest.h>

#include "core/process_marks.h"
#include "core/text_sanitizing.h"
#include "desktop/localized_contains.h"

namespace velmora {
namespace {

TEST(SanitizeText, ReplacesControlScalarsAndKeepsWholeScalarsWithinTheUtf16Limit) {
  struct Case {
    const char* label;
    std::string input;
    std::size_t maxLen;
    std::string expected;
  };
  const std::string letters300(300, 'a');
  const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units
  const Case cases[] = {
      {"empty", "", 256, ""},
      {"tab, line feed, U+0085 and DEL become one space each",
       "a\tb\nc\xC2\x85"
       "d\x7F",
       256, "a b c d "},
      {"U+009F is control, U+00A0 is not", "\xC2\x9F\xC2\xA0", 256, " \xC2\xA0"},
      {"300 letters keep the first 256", letters300, 256, std::string(256, 'a')},
      {"an astral scalar is never split", std::string(255, 'a') + emoji, 256,
       std::string(255, 'a')},
      {"an astral scalar that fits is kept", std::string(254, 'a') + emoji + "b", 256,
       std::string(254, 'a') + emoji},
      {"nothing after the first piece that does not fit", std::string(255, 'a') + emoji + "b", 256,
       std::string(255, 'a')},
      {"BMP text counts one unit per scalar", "\xC3\xA9\xE2\x80\x94x", 2, "\xC3\xA9\xE2\x80\x94"},
      {"no trimming or collapsing", "  a  ", 256, "  a  "},
      {"a malformed byte counts as U+FFFD",
       "a\xFF"
       "b",
       256,
       "a\xEF\xBF\xBD"
       "b"},
      {"limit zero", "abc", 0, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sanitizeText(c.input, c.maxLen), c.expected) << c.label;
  }
}

TEST(ProcessTicks, LaunchTimeInMillisecondsHalvesAwayFromZeroElseThePidNeverBelowOne) {
  struct Case {
    std::optional<double> launchDate;
    std::int32_t pid;
    const char* expected;
  };
  const Case cases[] = {
      {1700000000.25, 523, "1700000000250"},
      {1700000000.0005, 523, "1700000000001"},  // half a millisecond rounds up
      {0.0004, 523, "1"},
      {std::nullopt, 523, "523"},
      {0.0, 523, "1"},
      {-5.0, 523, "1"},
      {std::nullopt, 0, "1"},
      {std::nullopt, -7, "1"},
      {std::numeric_limits<double>::quiet_NaN(), 42, "42"},  // not a time: the pid
      {1e300, 42, "9223372036854775807"},
  };
  for (const auto& c : cases) {
    platform::RunningApplication app{.processIdentifier = c.pid, .launchDate = c.launchDate};
    EXPECT_EQ(processTicks(app), c.expected) << c.launchDate.value_or(-1) << " pid " << c.pid;
  }
}

TEST(LocalizedCaseInsensitiveContains, IgnoresCaseButNotAccents) {
  struct Case {
    const char* text;
    const char* needle;
    bool expected;
  };
  const Case cases[] = {
      {"Safari Help", "Safari", true},
      {"notes list", "Notes", true},
      {"Apple", "Safari", false},
      {"MON ÉDITEUR", "éditeur", true},
      {"Résumé draft", "Resume", false},
      {"ΣΟΦΊΑ", "σοφία", true},
      {"abc", "", false},
      {"", "abc", false},
      {"x\xE2\x80\x94y", "\xE2\x80\x94", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(localizedCaseInsensitiveContains(c.text, c.needle), c.expected)
        << c.text << " / " << c.needle;
  }
}

}  // namespace
}  // namespace velmora
