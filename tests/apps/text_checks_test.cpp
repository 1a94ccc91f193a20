#include "core/text_checks.h"

#include <gtest/gtest.h>

#include "core/sha256_hex.h"

namespace velmora {
namespace {

TEST(TextChecks, ControlScalarsAreTheC0AndC1RangesAndDeleteOnly) {
  const std::pair<std::string, bool> cases[] = {
      {"", false},
      {"plain text", false},
      {"no\u00a0break", false},  // U+00A0 is the first non-control after the C1 range
      {"tab\there", true},
      {std::string("nul\0inside", 10), true},
      {"del\x7f", true},
      {"c1 \u009f end", true},
      {"c1 \u0085 next line", true},
      {"\u001f", true},
      {" ", false},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(containsControlScalar(text), expected);
  }
}

TEST(TextChecks, TrimmingRemovesUnicodeWhiteSpaceAndNewlinesAtBothEnds) {
  EXPECT_EQ(trimmed("  com.example.app \n"), "com.example.app");
  EXPECT_EQ(trimmed("\t\u0085\u2028\u2029\u00a0\u3000 inner  space \r\n\u000b\u000c"),
            "inner  space");
  EXPECT_EQ(trimmed(" \n\t "), "");
  EXPECT_EQ(trimmed(""), "");
  EXPECT_EQ(trimmed("é"), "é");
}

TEST(TextChecks, DisplayNamesAreCountedInUtf16UnitsAndRefuseControls) {
  const std::string astral = "\U0001F600";  // two UTF-16 units, one character
  const std::pair<std::string, bool> cases[] = {
      {std::string(128, 'a'), true},
      {std::string(129, 'a'), false},
      {std::string(127, 'a') + "é", true},
      {std::string(126, 'a') + astral, true},
      {std::string(127, 'a') + astral, false},
      {"   ", false},
      {"", false},
      {"Inner spaces ok", true},
      {"tab\tinside", false},
      {"next\u0085line", false},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(validDisplayName(text), expected);
  }
}

TEST(TextChecks, CharactersAreGraphemeClusters) {
  EXPECT_EQ(graphemeCount(""), 0u);
  EXPECT_EQ(graphemeCount("abc"), 3u);
  EXPECT_EQ(graphemeCount("e\u0301"), 1u);                     // e with a combining accent
  EXPECT_EQ(graphemeCount("\U0001F469\u200D\U0001F4BB"), 1u);  // a joined emoji sequence
  EXPECT_EQ(graphemeCount("\r\n"), 1u);
}

TEST(TextChecks, LowercasingCoversLatinCyrillicAndGreekWhateverTheLocale) {
  EXPECT_EQ(lowercased("TERMINAL"), "terminal");
  EXPECT_EQ(lowercased("УСТАНОВЩИК"), "установщик");
  EXPECT_EQ(lowercased("ÀÉÎ"), "àéî");
  EXPECT_EQ(lowercased("INSTALL"), "install");  // no Turkish dotless i
}

TEST(TextChecks, CanonicallyEquivalentTextsAreEqualAndOrderedAlike) {
  EXPECT_TRUE(canonicallyEqual("caf\u00e9", "cafe\u0301"));
  EXPECT_FALSE(canonicallyEqual("cafe", "café"));
  EXPECT_EQ(compareCanonical("caf\u00e9", "cafe\u0301"), 0);
  EXPECT_LT(compareCanonical("Zeta", "alpha"), 0);  // case-sensitive: upper case first
  EXPECT_LT(compareCanonical("a", "b"), 0);
}

TEST(TextChecks, LocalizedOrderIgnoresCase) {
  EXPECT_LT(compareLocalizedCaseInsensitive("alpha", "Zeta"), 0);
  EXPECT_EQ(compareLocalizedCaseInsensitive("Same", "same"), 0);
  EXPECT_GT(compareLocalizedCaseInsensitive("beta", "Alpha"), 0);
}

TEST(Sha256Hex, LowercaseHexOfTheDigest) {
  EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace velmora
