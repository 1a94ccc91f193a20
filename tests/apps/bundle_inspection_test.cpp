#include <gtest/gtest.h>

#include <filesystem>

#include "apps/app_admission.h"
#include "apps/bundle_catalogue.h"
#include "core/globals.h"
#include "core/sha256_hex.h"
#include "core/text_checks.h"
#include "support/bundle_fixtures.h"

namespace velmora {
namespace {

using testing::BundleSpec;
using testing::plistInteger;
using testing::plistString;

class BundleInspection : public ::testing::Test {
 protected:
  void SetUp() override { installGlobals(1); }

  std::optional<InstalledAppRecord> inspect(const std::string& path) {
    return inspectAppBundle(files, path, "applications");
  }
  // A bundle with the given Info.plist entries (identifier, name and executable by default).
  std::optional<InstalledAppRecord> inspectWith(
      std::vector<std::pair<std::string, std::string>> info, std::string executable = "example") {
    BundleSpec spec;
    spec.info = std::move(info);
    spec.info.emplace_back("CFBundleExecutable", plistString(executable));
    spec.executableName = executable;
    const std::string path = dir / ("Case" + std::to_string(++count) + ".app");
    testing::writeBundle(path, spec);
    return inspect(path);
  }

  testing::TempDir dir;
  platform::linux_os::PosixFileSystem files{std::vector<std::string>{"de", "en", "Base"}};
  int count = 0;
};

TEST_F(BundleInspection, ReadsAnAcceptableBundleIntoItsRecord) {
  BundleSpec spec;
  spec.info.emplace_back("NSHumanReadableCopyright", plistString("  Example Corp. \n"));
  const std::string path = dir / "Example.app";
  testing::writeBundle(path, spec);
  const auto record = inspect(path);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->source, "applications");
  EXPECT_EQ(record->path, path);
  EXPECT_EQ(record->target, path + "/Contents/MacOS/example");
  EXPECT_EQ(record->bundleId, "com.example.app");
  EXPECT_EQ(record->name, "Example");
  EXPECT_EQ(record->publisher, "Example Corp.");
  EXPECT_EQ(record->launchSha256,
            sha256Hex(launchFingerprintInput("com.example.app", path, record->target)));

  spec.binaryInfoPlist = true;
  testing::writeBundle(dir / "Binary.app", spec);
  const auto binary = inspect(dir / "Binary.app");
  ASSERT_TRUE(binary.has_value());
  EXPECT_EQ(binary->bundleId, "com.example.app");
}

TEST_F(BundleInspection, FingerprintCoversIdentifierPathAndTargetWithNulSeparators) {
  const std::string input = launchFingerprintInput("id", "/A.app", "/A.app/Contents/MacOS/a");
  EXPECT_EQ(input, std::string("id\0/A.app\0/A.app/Contents/MacOS/a", 33));
  EXPECT_EQ(input.size(), 2 + std::string("id/A.app/A.app/Contents/MacOS/a").size());

  testing::writeBundle(dir / "One/Moved.app");
  const auto before = inspect(dir / "One/Moved.app");
  std::filesystem::rename(dir / "One", dir / "Two");
  const auto after = inspect(dir / "Two/Moved.app");
  ASSERT_TRUE(before && after);
  EXPECT_NE(before->launchSha256, after->launchSha256);
  EXPECT_EQ(after->launchSha256,
            sha256Hex(launchFingerprintInput(after->bundleId, after->path, after->target)));
}

TEST_F(BundleInspection, PathLengthIsCountedInCharactersUpToNineHundredNinetySix) {
  // Deep folders of one repeated character bring the bundle path to an exact length.
  auto pathOfCharacters = [&](std::size_t characters, const std::string& unit) {
    std::string path = dir.path();
    std::size_t remaining = characters - std::string("/B.app").size() - graphemeCount(path);
    while (remaining >= 2) {
      std::size_t take = std::min<std::size_t>(remaining - 1, 100);
      if (remaining - 1 - take == 1) --take;
      path += "/";
      for (std::size_t i = 0; i < take; ++i) path += unit;
      remaining -= 1 + take;
    }
    return path + "/B.app";
  };
  const std::tuple<std::size_t, std::string, bool> cases[] = {
      {996, "d", true},
      {997, "d", false},
      {996, "\xC3\xA9", true},  // é: 996 characters are many more bytes, and still pass
      {997, "\xC3\xA9", false},
  };
  for (const auto& [length, unit, accepted] : cases) {
    const std::string path = pathOfCharacters(length, unit);
    ASSERT_EQ(graphemeCount(path), length);
    testing::writeBundle(path);
    EXPECT_EQ(admissibleEntryPath(files, path), accepted) << length << " of " << unit;
  }
  // The executable path has the same limit: "/Contents/MacOS/example" adds 23 characters.
  for (const auto& [length, accepted] : {std::pair<std::size_t, bool>{973, true}, {974, false}}) {
    const std::string path = pathOfCharacters(length, "t");
    testing::writeBundle(path);
    EXPECT_EQ(inspect(path).has_value(), accepted) << length;
  }
}

TEST(BundlePathLength, SixCharactersAreTheShortestBundlePath) {
  // Folders at the root of a file tree only the scripted desktop can offer.
  testing::ScriptedDesktop desktop;
  for (const char* path : {"/a.app", "/.app"}) desktop.files.addDirectory(path);
  EXPECT_TRUE(admissibleEntryPath(desktop.fileSystem(), "/a.app"));
  EXPECT_FALSE(admissibleEntryPath(desktop.fileSystem(), "/.app"));
  EXPECT_FALSE(admissibleEntryPath(desktop.fileSystem(), ".app"));
}

TEST_F(BundleInspection, SymbolicLinksAnywhereOnTheWayRefuseTheBundle) {
  testing::writeBundle(dir / "Real/Linked.app");
  ASSERT_TRUE(inspect(dir / "Real/Linked.app").has_value());

  testing::makeSymlink(dir / "Real/Linked.app", dir / "Alias.app");
  EXPECT_FALSE(inspect(dir / "Alias.app").has_value());  // the bundle itself

  testing::makeSymlink(dir / "Real", dir / "LinkedFolder");
  EXPECT_FALSE(inspect(dir / "LinkedFolder/Linked.app").has_value());  // a parent folder

  BundleSpec spec;
  spec.executableName.reset();
  testing::writeBundle(dir / "ExeLink.app", spec);
  testing::makeSymlink(dir / "Real/Linked.app/Contents/MacOS/example",
                       dir / "ExeLink.app/Contents/MacOS/example");
  EXPECT_FALSE(inspect(dir / "ExeLink.app").has_value());  // the executable
}

TEST_F(BundleInspection, SuffixAndNonCanonicalPathsAreRefused) {
  testing::writeBundle(dir / "Upper.APP");
  EXPECT_FALSE(inspect(dir / "Upper.APP").has_value());
  testing::writeBundle(dir / "Twice.app");
  EXPECT_FALSE(inspect(dir.path() + "//Twice.app").has_value());
  EXPECT_FALSE(inspect(dir.path() + "/./Twice.app").has_value());
  EXPECT_FALSE(inspect(dir / "Missing.app").has_value());
}

TEST_F(BundleInspection, IdentifierIsTrimmedTextOfAtMost255Characters) {
  const std::string name = plistString("Example");
  struct Case {
    std::string element;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {plistString("  com.example.spaced \n"), "com.example.spaced"},
      {plistString(" \t\n "), std::nullopt},
      {plistString(std::string(255, 'i')), std::string(255, 'i')},
      {plistString(std::string(256, 'i')), std::nullopt},
      {plistString(" " + std::string(255, 'i') + " "), std::string(255, 'i')},
      {plistInteger(42), std::nullopt},
      {"<array><string>com.example</string></array>", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.element);
    const auto record = inspectWith({{"CFBundleIdentifier", c.element}, {"CFBundleName", name}});
    ASSERT_EQ(record.has_value(), c.expected.has_value());
    if (record) {
      EXPECT_EQ(record->bundleId, *c.expected);
    }
  }
  EXPECT_FALSE(inspectWith({{"CFBundleName", name}}).has_value());  // no identifier at all
}

TEST_F(BundleInspection, ProtectedAndBlockedIdentifiersAreRefusedExactly) {
  const std::pair<std::string, bool> cases[] = {
      {"com.apple.securityagent", false}, {"com.apple.SecurityAgent", false},
      {"com.apple.loginwindow", false},   {"com.apple.Terminal", false},
      {"com.googlecode.iterm2", false},   {"com.apple.installer", false},
      {"com.apple.shortcuts", false},     {std::string(builtInOrvaneBundleId()), false},
      {"com.apple.terminal", true},  // not a member; its name and executable decide
      {"com.apple.Notes", true},
  };
  for (const auto& [identifier, accepted] : cases) {
    SCOPED_TRACE(identifier);
    EXPECT_EQ(inspectWith({{"CFBundleIdentifier", plistString(identifier)},
                           {"CFBundleName", plistString("Notes")}},
                          "notes")
                  .has_value(),
              accepted);
  }
  EXPECT_FALSE(inspectWith({{"CFBundleIdentifier", plistString("com.apple.terminal")},
                            {"CFBundleName", plistString("My TERMINAL")}},
                           "notes")
                   .has_value());
}

TEST_F(BundleInspection, KeywordsInTheNameOrExecutableRefuseTheBundle) {
  struct Case {
    std::string name;
    std::string executable;
    bool accepted;
  };
  const Case cases[] = {
      {"Install Helper", "helper", false},  // "install " with its space
      {"Installation Guide", "guide", true},
      {"Tool", "MySetupTool", false},
      {"Tool", "SETUP", false},
      {"App Uninstaller", "app", false},
      {"Package Installer", "pkg", false},
      {"iTerm Clone", "clone", false},
      {"Terminal", "t", false},
      {"卸载工具", "tool", false},
      {"应用安装器", "tool", false},
      {"安装程序", "tool", false},
      {"アンインストール", "tool", false},
      {"インストーラ", "tool", false},
      {"Удалить", "tool", false},  // upper-case Cyrillic, lowercased before the test
      {"УСТАНОВЩИК", "tool", false},
      {"Notes", "notes", true},
      {"Calculator", "calc", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " / " + c.executable);
    EXPECT_EQ(inspectWith({{"CFBundleIdentifier", plistString("com.example.k")},
                           {"CFBundleName", plistString(c.name)}},
                          c.executable)
                  .has_value(),
              c.accepted);
  }
}

TEST_F(BundleInspection, TheExecutableMustBeARunnableFileInsideContentsMacOS) {
  BundleSpec none;
  none.info = {{"CFBundleIdentifier", plistString("com.example.none")}};
  testing::writeBundle(dir / "NoExecutable.app", none);
  EXPECT_FALSE(inspect(dir / "NoExecutable.app").has_value());

  BundleSpec missing;
  missing.executableName.reset();
  testing::writeBundle(dir / "MissingFile.app", missing);
  EXPECT_FALSE(inspect(dir / "MissingFile.app").has_value());

  BundleSpec notRunnable;
  notRunnable.executableMode = 0644;
  testing::writeBundle(dir / "NotRunnable.app", notRunnable);
  EXPECT_FALSE(inspect(dir / "NotRunnable.app").has_value());

  // A folder passes an access check for searching, but cannot be run.
  BundleSpec folder;
  folder.executableName.reset();
  testing::writeBundle(dir / "Folder.app", folder);
  testing::makeDirectories(dir / "Folder.app/Contents/MacOS/example");
  EXPECT_FALSE(inspect(dir / "Folder.app").has_value());

  // Names that would lead out of Contents/MacOS.
  for (const std::string escape : {"../../../Outside/run", "../example", "sub/example"}) {
    SCOPED_TRACE(escape);
    BundleSpec outside;
    outside.info = {{"CFBundleIdentifier", plistString("com.example.out")},
                    {"CFBundleExecutable", plistString(escape)}};
    outside.executableName.reset();
    const std::string path = dir / ("Escape" + std::to_string(++count) + ".app");
    testing::writeBundle(path, outside);
    testing::writeFile(path + "/Contents/MacOS/sub/example", "#!/bin/sh\n", 0755);
    testing::writeFile(path + "/Contents/example", "#!/bin/sh\n", 0755);
    testing::writeFile(dir / "Outside/run", "#!/bin/sh\n", 0755);
    EXPECT_FALSE(inspect(path).has_value());
  }
}

TEST_F(BundleInspection, DisplayNameSourcesInOrderTheFirstTextWinning) {
  const std::string de = "\"CFBundleDisplayName\" = \"Lokal\";\n\"CFBundleName\" = \"LokalKurz\";";
  struct Case {
    const char* label;
    std::vector<std::pair<std::string, std::string>> info;
    std::map<std::string, std::string> localized;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"localized display name wins",
       {{"CFBundleDisplayName", plistString("Plain")}, {"CFBundleName", plistString("Short")}},
       {{"de", de}},
       "Lokal"},
      {"display name before localized bundle name",
       {{"CFBundleDisplayName", plistString("Plain")}},
       {{"de", "\"CFBundleName\" = \"LokalKurz\";"}},
       "Plain"},
      {"localized bundle name before bundle name",
       {{"CFBundleName", plistString("Short")}},
       {{"de", "\"CFBundleName\" = \"LokalKurz\";"}},
       "LokalKurz"},
      {"bundle name", {{"CFBundleName", plistString("Short")}}, {}, "Short"},
      {"folder name without its extension", {}, {}, "Case5"},
      {"numeric display name is skipped",
       {{"CFBundleDisplayName", plistInteger(7)}, {"CFBundleName", plistString("Short")}},
       {},
       "Short"},
      {"blank display name refuses even with a good bundle name",
       {{"CFBundleDisplayName", plistString("   ")}, {"CFBundleName", plistString("Short")}},
       {},
       std::nullopt},
      {"the user's language before English",
       {{"CFBundleName", plistString("Short")}},
       {{"en", "\"CFBundleName\" = \"English\";"}, {"de", "\"CFBundleName\" = \"Deutsch\";"}},
       "Deutsch"},
      {"English when the user's language is missing",
       {{"CFBundleName", plistString("Short")}},
       {{"en", "\"CFBundleName\" = \"English\";"}, {"fr", "\"CFBundleName\" = \"Fr\";"}},
       "English"},
      {"Base last",
       {{"CFBundleName", plistString("Short")}},
       {{"Base", "\"CFBundleName\" = \"Basis\";"}},
       "Basis"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    BundleSpec spec;
    spec.info = c.info;
    spec.info.emplace_back("CFBundleIdentifier", plistString("com.example.names"));
    spec.info.emplace_back("CFBundleExecutable", plistString("example"));
    spec.localizedStrings = c.localized;
    const std::string path = dir / ("Case" + std::to_string(++count) + ".app");
    testing::writeBundle(path, spec);
    const auto record = inspect(path);
    ASSERT_EQ(record.has_value(), c.expected.has_value());
    if (record) {
      EXPECT_EQ(record->name, *c.expected);
    }
  }
}

TEST_F(BundleInspection, LocalizedStringsMayBeUtf16OrAPropertyList) {
  std::string utf16 = "\xFF\xFE";
  for (const char16_t unit : std::u16string(u"\"CFBundleDisplayName\" = \"Übersicht\";")) {
    utf16.push_back(static_cast<char>(unit & 0xFF));
    utf16.push_back(static_cast<char>(unit >> 8));
  }
  const std::string plist =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
      "<key>CFBundleDisplayName</key><string>Aperçu</string></dict></plist>";
  for (const auto& [bytes, expected] :
       {std::pair<std::string, std::string>{utf16, "Übersicht"}, {plist, "Aperçu"}}) {
    BundleSpec spec;
    spec.localizedStrings = {{"de", bytes}};
    const std::string path = dir / ("Strings" + std::to_string(++count) + ".app");
    testing::writeBundle(path, spec);
    const auto record = inspect(path);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->name, expected);
  }
}

TEST_F(BundleInspection, DisplayNameLimitsAndControls) {
  const std::pair<std::string, bool> cases[] = {
      {std::string(128, 'n'), true}, {std::string(129, 'n'), false},    {"Tab\tInside", false},
      {"Next\u0085Line", false},     {"\tTrimmed At Ends\u0085", true},
  };
  for (const auto& [name, accepted] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(inspectWith({{"CFBundleIdentifier", plistString("com.example.n")},
                           {"CFBundleName", plistString(name)}})
                  .has_value(),
              accepted);
  }
}

TEST_F(BundleInspection, PublisherFallsBackToEmptyWithoutRefusing) {
  const std::pair<std::string, std::string> cases[] = {
      {plistString(" (c) Example \n"), "(c) Example"},
      {plistString(std::string(200, 'p')), ""},
      {plistString("Line\tbreak"), ""},
      {plistInteger(2024), ""},
      {plistString("   "), ""},
  };
  for (const auto& [element, expected] : cases) {
    SCOPED_TRACE(element);
    const auto record = inspectWith({{"CFBundleIdentifier", plistString("com.example.p")},
                                     {"CFBundleName", plistString("Pub")},
                                     {"NSHumanReadableCopyright", element}});
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->publisher, expected);
  }
  const auto absent = inspectWith(
      {{"CFBundleIdentifier", plistString("com.example.p")}, {"CFBundleName", plistString("Pub")}});
  ASSERT_TRUE(absent.has_value());
  EXPECT_EQ(absent->publisher, "");
}

TEST_F(BundleInspection, MalformedInformationDictionariesAreRefused) {
  for (const std::string bytes : {"", "not a plist", "<plist><array/></plist>", "bplist00junk"}) {
    SCOPED_TRACE(bytes);
    const std::string path = dir / ("Bad" + std::to_string(++count) + ".app");
    testing::writeBundle(path);
    testing::writeFile(path + "/Contents/Info.plist", bytes);
    EXPECT_FALSE(inspect(path).has_value());
  }
}

}  // namespace
}  // namespace velmora
