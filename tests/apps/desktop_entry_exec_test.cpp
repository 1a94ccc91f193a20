#include "apps/desktop_entry_exec.h"

#include <gtest/gtest.h>

#include "apps/desktop_entry_file.h"

namespace velmora {
namespace {

using Arguments = std::vector<std::string>;

TEST(DesktopEntryExec, ParsesAsTheDesktopEntryRulesSayOrRefuses) {
  const ExecFieldValues fields{"the-icon", "Shown Name", "/apps/x.desktop"};
  struct Case {
    const char* exec;  // after the string escapes
    std::optional<Arguments> expected;
  };
  const std::vector<Case> cases = {
      {"prog", Arguments{"prog"}},
      {"  prog   a  b ", Arguments{"prog", "a", "b"}},
      {R"("/opt/my app/run" "two words" x"y z"w)",
       Arguments{"/opt/my app/run", "two words", "xy zw"}},
      {R"(prog "a \"q\" \` \$ \\ b" "")", Arguments{"prog", "a \"q\" ` $ \\ b", ""}},
      {"prog %f %F %u %U %d %D %n %N %v %m", Arguments{"prog"}},
      {"prog --file=%f x%Uy", Arguments{"prog", "--file=", "xy"}},
      {"prog %i", Arguments{"prog", "--icon", "the-icon"}},
      {"prog %c %k 100%% \"%%c\"",
       Arguments{"prog", "Shown Name", "/apps/x.desktop", "100%", "%c"}},
      {"prog '=;&|' x=y", std::nullopt},
      {"prog \"open", std::nullopt},
      {"prog a\\ b", std::nullopt},
      {"prog \"bad \\n escape\"", std::nullopt},
      {"prog $HOME", std::nullopt},
      {"prog ~/x", std::nullopt},
      {"prog a;b", std::nullopt},
      {"prog %z", std::nullopt},
      {"prog %", std::nullopt},
      {"prog x%i", std::nullopt},
      {"%f", std::nullopt},
      {"", std::nullopt},
      {"\"\" arg", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exec);
    EXPECT_EQ(parseExecLine(c.exec, fields), c.expected);
  }
  // Without an icon, %i is dropped.
  EXPECT_EQ(parseExecLine("prog %i x", {std::nullopt, "", ""}), (Arguments{"prog", "x"}));
}

TEST(DesktopEntryFile, StringEscapesAndLanguagesFollowTheRulesBundlesUse) {
  EXPECT_EQ(desktopEntryString(R"(a\sb\tc\\d \"e\")"), "a b\tc\\d \\\"e\\\"");
  EXPECT_EQ(desktopEntryString(R"(bad\q)"), std::nullopt);
  EXPECT_EQ(desktopEntryString("trailing\\"), std::nullopt);
  EXPECT_EQ(desktopEntryList("A;B\\;C;;D"), (std::vector<std::string>{"A", "B;C", "D"}));

  const auto env = [](std::map<std::string, std::string> values) {
    return [values](const char* name) -> const char* {
      const auto found = values.find(name);
      return found == values.end() ? nullptr : found->second.c_str();
    };
  };
  using Names = std::vector<std::string>;
  EXPECT_EQ(desktopEntryLanguages(env({{"LANGUAGE", "de_AT:fr"}, {"LANG", "it_IT.UTF-8"}})),
            (Names{"de_AT", "de", "fr"}));
  EXPECT_EQ(desktopEntryLanguages(env({{"LC_MESSAGES", "sr_RS.UTF-8@latin"}, {"LANG", "it"}})),
            (Names{"sr_RS@latin", "sr_RS", "sr@latin", "sr"}));
  EXPECT_EQ(desktopEntryLanguages(env({{"LANG", "C.UTF-8"}})), Names{});
}

}  // namespace
}  // namespace velmora
