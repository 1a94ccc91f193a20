#include "platform/linux/strings_table.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <optional>

#include "platform/linux/bundle_reader.h"

namespace velmora::platform::linux_os {
namespace {

std::string utf16(const std::u16string& text, bool bigEndian) {
  std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (const char16_t unit : text) {
    const char high = static_cast<char>(unit >> 8);
    const char low = static_cast<char>(unit & 0xFF);
    bytes += bigEndian ? std::string{high, low} : std::string{low, high};
  }
  return bytes;
}

TEST(StringsTable, ReadsTheTextFormInEveryEncoding) {
  const std::u16string text =
      u"/* Localized */\n\"CFBundleDisplayName\" = \"Übersicht 😀\";\n// line\nCFBundleName = "
      u"Kurz;\n";
  const std::string utf8 =
      "/* Localized */\n\"CFBundleDisplayName\" = \"Übersicht 😀\";\n// line\nCFBundleName = "
      "Kurz;\n";
  for (const std::string& bytes :
       {utf8, "\xEF\xBB\xBF" + utf8, utf16(text, false), utf16(text, true)}) {
    const auto table = parseStringsTable(bytes);
    ASSERT_TRUE(table.has_value());
    EXPECT_EQ(table->at("CFBundleDisplayName"), "Übersicht 😀");
    EXPECT_EQ(table->at("CFBundleName"), "Kurz");
  }
}

TEST(StringsTable, UnderstandsEscapesBracesAndLoneKeys) {
  const auto table = parseStringsTable(
      "{ \"a\" = \"quote \\\" slash \\\\ line\\n\\U00e9\\UD83D\\UDE00\"; \"lone\"; }");
  ASSERT_TRUE(table.has_value());
  EXPECT_EQ(table->at("a"), "quote \" slash \\ line\né😀");
  EXPECT_EQ(table->at("lone"), "lone");
}

TEST(StringsTable, ReadsPropertyListForms) {
  const std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
      "<key>CFBundleDisplayName</key><string>Vue</string>"
      "<key>Count</key><integer>3</integer></dict></plist>";
  const auto table = parseStringsTable(xml);
  ASSERT_TRUE(table.has_value());
  EXPECT_EQ(table->at("CFBundleDisplayName"), "Vue");
  ASSERT_TRUE(table->contains("Count"));
  EXPECT_FALSE(table->at("Count").has_value());  // present, but not text
}

TEST(StringsTable, RefusesMalformedTables) {
  for (const std::string bytes : {"\"unterminated = \"x\";", "\"a\" = \"b\"", "\"a\" = ;",
                                  "= \"b\";", "{ \"a\" = \"b\";", "<plist><dict><key>x</key>"}) {
    SCOPED_TRACE(bytes);
    EXPECT_FALSE(parseStringsTable(bytes).has_value());
  }
  EXPECT_TRUE(parseStringsTable("").has_value());  // an empty table is a table
}

TEST(StringsTable, BinaryPropertyListsAreReadDefensively) {
  // Found by fuzzing: one key object used for two entries, which the property-list library's
  // own reader answers by aborting the process.
  const std::string keyTwice(
      "\x62\x70\x6c\x69\x73\x74\x30\x30\xd4\x01\x03\x03\x04\x05\x06\x07\x08\x5f\x10\x12\x43\x46\x42"
      "\x75\x6e\x64\x6c\x65\x49\x64\x65\x6e\x74\x5c\x65\x72\x43\x69\x66\x46\x69\x42\x75\x6e\x64\x6c"
      "\x65\x4e\x61\x6d\x65\x55\x43\x00\x00\x00\x80\x54\x4c\x69\x73\x74\x5d\x63\x6f\x6d\x2e\x9b\x8e"
      "\x61\x6d\x70\x6c\x65\x2e\x78\x51\x58\x10\x03\xa1\x09\x51\x61\x08\x11\x26\x31\x39\x3e\x4c\x4e"
      "\x50\x52\x00\x00\x00\x00\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00\x0a\x00\x00\x00\x00\x00"
      "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x54",
      126);
  const auto table = parseStringsTable(keyTwice);
  ASSERT_TRUE(table.has_value());

  // Truncated, offsets out of range, a top object that is no dictionary.
  for (std::size_t cut : {8u, 40u, 100u}) {
    EXPECT_FALSE(parseStringsTable(keyTwice.substr(0, cut)).has_value()) << cut;
  }
  std::string badOffset = keyTwice;
  badOffset[badOffset.size() - 1] = '\x7f';  // offset table beyond the trailer
  EXPECT_FALSE(parseStringsTable(badOffset).has_value());
}

// Runs the reader on a thread with a small stack, as a deep recursion would overrun it.
std::optional<InfoDictionary> parsedOnSmallStack(const std::string& bytes) {
  struct Job {
    const std::string* bytes;
    std::optional<InfoDictionary> result;
  } job{&bytes, std::nullopt};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 512 * 1024);
  pthread_t thread;
  const int made = pthread_create(
      &thread, &attributes,
      [](void* raw) -> void* {
        auto* j = static_cast<Job*>(raw);
        j->result = parsePropertyListDictionary(*j->bytes);
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attributes);
  EXPECT_EQ(made, 0);
  if (made == 0) pthread_join(thread, nullptr);
  return job.result;
}

std::string repeated(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// An information dictionary whose second value is `value`.
std::string dictionaryWith(const std::string& value) {
  return "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleName</key>"
         "<string>Deep</string><key>A</key>" +
         value + "</dict></plist>";
}

TEST(StringsTable, DeeplyNestedXmlIsRefusedUnread) {
  // Found while fuzzing the bundle readers (the fuzzer's inputs stay too short to reach it): the
  // library recurses once per level, and about 69 000 levels fit in the one-megabyte file limit,
  // more than a thread of a few megabytes of stack can hold.
  struct Case {
    const char* label;
    std::string bytes;
    bool read;
  };
  const Case cases[] = {
      {"69 000 nested arrays",
       dictionaryWith(repeated("<array>", 69000) + repeated("</array>", 69000)), false},
      {"150 000 arrays never closed", dictionaryWith(repeated("<array>", 150000)), false},
      {"a run of stray brackets", dictionaryWith(repeated("<", 200000)), false},
      {"nesting a real file has",
       dictionaryWith(repeated("<array><dict><key>k</key>", 8) + repeated("</dict></array>", 8)),
       true},
      {"many empty elements in one array",
       dictionaryWith("<array>" + repeated("<true/>", 5000) + "</array>"), true},
  };
  for (const auto& [label, bytes, read] : cases) {
    SCOPED_TRACE(label);
    const auto table = parsedOnSmallStack(bytes);
    EXPECT_EQ(table.has_value(), read);
    if (read) {
      ASSERT_TRUE(table.has_value());
      EXPECT_EQ(table->at("CFBundleName"), "Deep");
    }
  }
}

TEST(PreferredLocalizations, FollowTheLanguageVariablesInOrderThenEnglishAndBase) {
  struct Case {
    std::map<std::string, std::string> env;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {{}, {"en", "English", "Base"}},
      {{{"LANG", "de_DE.UTF-8"}}, {"de_DE", "de-DE", "de", "en", "English", "Base"}},
      {{{"LANG", "de_DE.UTF-8"}, {"LC_MESSAGES", "fr_FR"}},
       {"fr_FR", "fr-FR", "fr", "en", "English", "Base"}},
      {{{"LC_MESSAGES", "fr_FR"}, {"LC_ALL", "ja_JP.UTF-8"}},
       {"ja_JP", "ja-JP", "ja", "en", "English", "Base"}},
      {{{"LANGUAGE", "pt_BR:es"}, {"LC_ALL", "ja_JP"}},
       {"pt_BR", "pt-BR", "pt", "es", "en", "English", "Base"}},
      {{{"LANG", "C.UTF-8"}}, {"en", "English", "Base"}},
      {{{"LANG", "en_GB"}}, {"en_GB", "en-GB", "en", "English", "Base"}},
      {{{"LANG", "../../etc"}}, {"en", "English", "Base"}},  // never a path
  };
  for (const auto& c : cases) {
    const auto names = preferredLocalizations([&](const char* name) -> const char* {
      const auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    });
    EXPECT_EQ(names, c.expected);
  }
}

TEST(EnclosingBundle, IsTheAppFolderAroundContentsMacOS) {
  EXPECT_EQ(enclosingBundle("/Applications/Foo.app/Contents/MacOS/foo"), "/Applications/Foo.app");
  EXPECT_EQ(enclosingBundle("/usr/bin/foo"), std::nullopt);
  EXPECT_EQ(enclosingBundle("/x/Foo/Contents/MacOS/foo"), std::nullopt);
  EXPECT_EQ(enclosingBundle("/x/Foo.app/Contents/MacOS/sub/foo"), std::nullopt);
}

}  // namespace
}  // namespace velmora::platform::linux_os
