// velmora-ctl's own pieces: the framing it writes, and the human-friendly arguments it turns
// into the helper's forms.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ctl/cli/command_line.h"
#include "ctl/link/exit_status.h"
#include "ctl/link/input_scripts.h"
#include "ctl/link/wire_codec.h"

namespace velmora::ctl {
namespace {

using nlohmann::json;

TEST(CtlWire, Base64RoundTripsEveryTailLength) {
  std::string binary;
  for (int i = 0; i < 256; ++i) binary.push_back(static_cast<char>(i));
  for (const std::string& bytes : {std::string(), std::string("A"), std::string("AB"),
                                   std::string("ABC"), std::string("ABCD"), binary}) {
    SCOPED_TRACE(bytes.size());
    EXPECT_EQ(base64Decode(base64Encode(bytes)), bytes);
  }
  EXPECT_EQ(base64Encode("{\"a\":1}"), "eyJhIjoxfQ==");
}

TEST(CtlWire, Base64DecodeRefusesAnythingButTheStandardForm) {
  for (const char* bad : {"QQ=", "Q===", "QR==", "QQ==QQ==", "Q Q=", "QQ-_", "QUJD\n"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(base64Decode(bad));
  }
}

TEST(CtlWire, RequestIdsAreFreshVersion4Uuids) {
  const auto a = newRequestId();
  const auto b = newRequestId();
  EXPECT_TRUE(isUuidText(a)) << a;
  EXPECT_NE(a, b);
  EXPECT_EQ(a[14], '4');
  EXPECT_NE(std::string("89ab").find(a[19]), std::string::npos);
}

TEST(CtlWire, RequestLinesAreOneBase64LineOfTheRequestObject) {
  const std::string line =
      requestLine("6f9619ff-8b86-d011-b42d-00c04fc964ff", "list", {{"limit", 5}});
  ASSERT_EQ(line.back(), '\n');
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  const auto decoded = base64Decode(line.substr(0, line.size() - 1));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(json::parse(*decoded), (json{{"id", "6f9619ff-8b86-d011-b42d-00c04fc964ff"},
                                         {"operation", "list"},
                                         {"args", {{"limit", 5}}}}));
  const auto cancel = base64Decode(cancelLine("x").substr(0, cancelLine("x").size() - 1));
  EXPECT_EQ(json::parse(*cancel), (json{{"id", "x"}, {"operation", "cancel"}}));
}

TEST(CtlArguments, WindowIdsBecomeTheHelpersCanonicalDecimal) {
  const std::vector<std::pair<const char*, std::optional<std::string>>> cases{
      {"42", "42"},
      {"0x2a", "42"},
      {"0X1A00003", "27262979"},
      {"042", "42"},
      {"4294967295", "4294967295"},
      {"0xffffffff", "4294967295"},
      {"0", std::nullopt},
      {"0x0", std::nullopt},
      {"4294967296", std::nullopt},
      {"0x100000000", std::nullopt},
      {"-1", std::nullopt},
      {"+5", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"", std::nullopt},
      {"0x", std::nullopt},
      {"abc", std::nullopt},
      {"0xg", std::nullopt},
      {"99999999999999999999999", std::nullopt}};
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(canonicalWindowId(text), expected);
  }
}

TEST(CtlArguments, KeyCombinationsUseTheHelpersNamesModifiersFirst) {
  const std::vector<std::pair<const char*, std::vector<std::string>>> cases{
      {"cmd+shift+a", {"command", "shift", "a"}},
      {"a+ctrl", {"control", "a"}},
      {"Enter", {"enter"}},
      {"ALT+PgUp", {"alt", "page_up"}},
      {"esc", {"escape"}},
      {"ctrl+left", {"control", "arrow_left"}},
      {"Z", {"z"}}};
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parseKeyCombination(text), expected);
  }
  for (const char* bad : {"cmd+f1", "a+a", "", "cmd+", "+a", "1", "shift+A+a"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(parseKeyCombination(bad), CtlFailure);
  }
}

TEST(CtlArguments, KeyCombinationsPressInOrderAndReleaseInReverse) {
  const json events = keyEvents({{"command", "a"}, {"enter"}});
  const std::vector<std::pair<std::string, bool>> expected{{"command", true}, {"a", true},
                                                           {"a", false},      {"command", false},
                                                           {"enter", true},   {"enter", false}};
  ASSERT_EQ(events.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(events[i],
              (json{{"kind", "key"}, {"key", expected[i].first}, {"pressed", expected[i].second}}));
  }
}

TEST(CtlArguments, ADoubleClickIsOneMoveAndTwoPressReleasePairs) {
  const json events = clickEvents(10.5, 20, "secondary", true);
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[0], (json{{"kind", "pointer_move"}, {"x", 10.5}, {"y", 20.0}}));
  for (std::size_t i = 1; i < 5; ++i) {
    EXPECT_EQ(events[i],
              (json{{"kind", "pointer_button"}, {"button", "secondary"}, {"pressed", i % 2 == 1}}));
  }
  EXPECT_EQ(clickEvents(1, 2, "primary", false).size(), 3u);
}

TEST(CtlArguments, BoundsAreFourWholeNumbers) {
  EXPECT_EQ(parseBounds("-10,20,300,400"),
            (json{{"left", -10}, {"top", 20}, {"width", 300}, {"height", 400}}));
  for (const char* bad : {"1,2,3", "1,2,3,4,5", "a,2,3,4", "1,2,3,4.5", "", "1,,3,4"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(parseBounds(bad), CtlFailure);
  }
}

TEST(CtlArguments, OptionsFlagsAndPositionals) {
  const OptionSpec spec{{"--window", "-o"}, {"--double"}};
  const auto parsed = parseOptions(
      {"--window=0x2a", "-120", "--double", "-o", "f.png", "--", "--json", "-x"}, spec);
  EXPECT_EQ(parsed.value("--window"), "0x2a");
  EXPECT_EQ(parsed.value("-o"), "f.png");
  EXPECT_TRUE(parsed.has("--double"));
  EXPECT_EQ(parsed.positionals, (std::vector<std::string>{"-120", "--json", "-x"}));
  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"--bogus"}, {"--window"}, {"--double=yes"}, {"-x"}}) {
    SCOPED_TRACE(::testing::PrintToString(bad));
    try {
      parseOptions(bad, spec);
      ADD_FAILURE() << "accepted";
    } catch (const CtlFailure& failure) {
      EXPECT_EQ(failure.status, exitUsage);
    }
  }
}

TEST(CtlArguments, EveryWireCodeHasItsOwnExitStatus) {
  EXPECT_EQ(exitStatusForWireCode("canceled"), 10);
  EXPECT_EQ(exitStatusForWireCode("permission_accessibility_required"), 11);
  EXPECT_EQ(exitStatusForWireCode("permission_screen_recording_required"), 12);
  EXPECT_EQ(exitStatusForWireCode("permission_secure_input_active"), 13);
  EXPECT_EQ(exitStatusForWireCode("invalid_request"), 14);
  EXPECT_EQ(exitStatusForWireCode("operation_failed"), 15);
  EXPECT_EQ(exitStatusForWireCode("something_new"), 15);
}

}  // namespace
}  // namespace velmora::ctl
