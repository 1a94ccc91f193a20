#include "apps/desktop_entry_catalogue.h"

#include <gtest/gtest.h>

#include <map>

#include "apps/app_enumeration.h"
#include "apps/bundle_catalogue.h"
#include "core/globals.h"
#include "support/bundle_fixtures.h"

namespace velmora {
namespace {

using testing::writeFile;

std::string entry(const std::string& keys) {
  return "# a comment\n[Desktop Entry]\nType=Application\n" + keys + "\n";
}

// A temporary XDG tree: the user's data folder, two system ones, and a folder of programs that
// is the search path.
class DesktopEntries : public ::testing::Test {
 protected:
  void SetUp() override {
    installGlobals(1);
    for (const char* program : {"prog", "terminal-tool"}) {
      writeFile(bin(program), "#!/bin/sh\nexit 0\n", 0755);
    }
    writeFile(bin("plain"), "not a program\n", 0644);
    testing::makeSymlink(bin("prog"), bin("linked"));
    testing::makeDirectories(dir / "work");
  }

  std::string bin(const std::string& name) const { return dir / ("bin/" + name); }
  std::string user(const std::string& name) const { return dir / ("home/applications/" + name); }
  std::string local(const std::string& name) const { return dir / ("local/applications/" + name); }
  std::string system(const std::string& name) const { return dir / ("share/applications/" + name); }

  DesktopEntrySettings settings() const {
    const auto environment = [](const char* name) -> const char* {
      return std::string_view(name) == "LANGUAGE" ? "de" : nullptr;
    };
    DesktopEntrySettings settings = desktopEntrySettings("/nonexistent", environment);
    settings.dataHome = dir / "home";
    settings.dataDirs = {dir / "local", dir / "share"};
    settings.currentDesktops = {"XFCE"};
    settings.searchPath = {dir / "bin"};
    return settings;
  }

  std::vector<EnumeratedApp> enumerate(bool withBundles = false) {
    return enumerateLaunchableApps(desktop, [&](platform::FileSystem& files) {
      AppCatalogues catalogues;
      if (withBundles) {
        catalogues.push_back(std::make_shared<const BundleCatalogue>(
            files, std::vector<CatalogueRoot>{{dir / "Applications", "applications"}}));
      }
      catalogues.push_back(std::make_shared<const DesktopEntryCatalogue>(files, settings()));
      return catalogues;
    });
  }

  std::map<std::string, EnumeratedApp> byId() {
    std::map<std::string, EnumeratedApp> apps;
    for (auto& app : enumerate()) apps.emplace(app.record.bundleId, std::move(app));
    return apps;
  }

  testing::TempDir dir;
  testing::FixtureDesktop desktop;
};

TEST_F(DesktopEntries, EachEntryBecomesItsRecordOrIsRefused) {
  const std::string long120(120, 'l');
  struct Case {
    std::string file;  // below the system's applications folder
    std::string body;
    std::string name;  // the record's name; empty: refused
    std::string target = "prog";
  };
  const std::vector<Case> cases = {
      {"plain.desktop", entry("Name=Plain\nExec=prog --flag %U"), "Plain"},
      {"localized.desktop", entry("Name=Word\nName[de]=Wort\nName[fr]=Mot\nExec=prog"), "Wort"},
      {"sub/nested.desktop", entry("Name=Nested\nExec=prog"), "Nested"},
      {"absolute.desktop", entry("Name=Absolute\nExec=" + bin("prog")), "Absolute"},
      {"linked.desktop", entry("Name=Linked\nExec=linked"), "Linked"},
      {"shown.desktop", entry("Name=Shown\nOnlyShowIn=GNOME;XFCE;\nExec=prog"), "Shown"},
      {"tried.desktop", entry("Name=Tried\nTryExec=prog\nExec=prog"), "Tried"},
      {"spaced.desktop", entry("Name = Spaced \nExec = prog"), "Spaced"},
      {"actions.desktop", entry("Name=Actions\nExec=prog\n[Desktop Action new]\nName=New"),
       "Actions"},
      // refusals
      {"link.desktop", "[Desktop Entry]\nType=Link\nName=Link\nURL=https://x/\nExec=prog\n", ""},
      {"hidden-from-menus.desktop", entry("Name=A\nNoDisplay=true\nExec=prog"), ""},
      {"deleted.desktop", entry("Name=A\nHidden=true\nExec=prog"), ""},
      {"bad-flag.desktop", entry("Name=A\nNoDisplay=maybe\nExec=prog"), ""},
      {"elsewhere.desktop", entry("Name=A\nOnlyShowIn=GNOME;\nExec=prog"), ""},
      {"not-here.desktop", entry("Name=A\nNotShowIn=XFCE;\nExec=prog"), ""},
      {"try-missing.desktop", entry("Name=A\nTryExec=missing\nExec=prog"), ""},
      {"missing.desktop", entry("Name=A\nExec=missing"), ""},
      {"not-executable.desktop", entry("Name=A\nExec=plain"), ""},
      {"relative.desktop", entry("Name=A\nExec=bin/prog"), ""},
      {"console.desktop", entry("Name=A\nTerminal=true\nExec=prog"), ""},
      {"unbalanced.desktop", entry("Name=A\nExec=prog \"open"), ""},
      {"reserved.desktop", entry("Name=A\nExec=prog >out"), ""},
      {"unknown-code.desktop", entry("Name=A\nExec=prog %z"), ""},
      {"no-exec.desktop", entry("Name=A"), ""},
      {"dbus-only.desktop", entry("Name=A\nDBusActivatable=true"), ""},
      {"no-name.desktop", entry("Exec=prog"), ""},
      {"blank-name.desktop", entry("Name=  \nExec=prog"), ""},
      {"control-name.desktop", entry("Name=A\\tB\nExec=prog"), ""},
      {"long-name.desktop", entry("Name=" + std::string(129, 'n') + "\nExec=prog"), ""},
      {"keyword-name.desktop", entry("Name=Terminal Thing\nExec=prog"), ""},
      {"keyword-program.desktop", entry("Name=Harmless\nExec=terminal-tool"), ""},
      {"category.desktop", entry("Name=A\nCategories=System;TerminalEmulator;\nExec=prog"), ""},
      {"packages.desktop", entry("Name=A\nCategories=PackageManager;\nExec=prog"), ""},
      {"monitor.desktop", entry("Name=A\nCategories=System;Monitor;\nExec=prog"), ""},
      {"debian-xterm.desktop", entry("Name=Plain Name\nExec=prog"), ""},
      {"repeated.desktop", entry("Name=A\nName=B\nExec=prog"), ""},
      {"no-group.desktop", "Type=Application\nName=A\nExec=prog\n", ""},
      {"other-group-first.desktop", "[Other]\n" + entry("Name=A\nExec=prog"), ""},
      {long120 + "/" + long120 + "/twenty-characters.desktop", entry("Name=A\nExec=prog"), ""},
  };
  for (const auto& c : cases) writeFile(system(c.file), c.body);
  const auto apps = byId();
  for (const auto& c : cases) {
    std::string id = c.file.substr(0, c.file.size() - 8);
    std::replace(id.begin(), id.end(), '/', '-');
    SCOPED_TRACE(c.file);
    const auto found = apps.find(id);
    if (c.name.empty()) {
      EXPECT_EQ(found, apps.end());
      continue;
    }
    ASSERT_NE(found, apps.end());
    const InstalledAppRecord& record = found->second.record;
    EXPECT_EQ(record.name, c.name);
    EXPECT_EQ(record.path, system(c.file));
    EXPECT_EQ(record.target, bin(c.target));
    EXPECT_EQ(record.source, "applications");
    EXPECT_EQ(record.publisher, "");
    EXPECT_EQ(record.launchSha256.size(), 64u);
  }
  EXPECT_EQ(apps.size(), 9u);
  EXPECT_TRUE(apps.contains("sub-nested"));
}

TEST_F(DesktopEntries, CommandLineAndWorkingDirectoryComeFromTheEntry) {
  writeFile(system("run.desktop"),
            entry("Name=Run\nIcon=run-icon\nPath=" + (dir / "work") + "\nExec=prog %i %c %k"));
  writeFile(system("nowhere.desktop"),
            entry("Name=Nowhere\nPath=" + (dir / "gone") + "\nExec=prog"));
  auto apps = byId();
  ASSERT_TRUE(apps.contains("run"));
  const AppLaunchCommand expected{{"prog", "--icon", "run-icon", "Run", system("run.desktop")},
                                  dir / "work"};
  EXPECT_EQ(apps["run"].command, expected);
  ASSERT_TRUE(apps["nowhere"].command);
  EXPECT_EQ(apps["nowhere"].command->workingDirectory, std::nullopt);
}

TEST_F(DesktopEntries, TheFirstFolderInXdgOrderHoldsAnIdAndEntriesSharingAProgramStay) {
  writeFile(system("same.desktop"), entry("Name=System\nExec=prog"));
  writeFile(local("same.desktop"), entry("Name=Local\nExec=prog"));
  writeFile(user("same.desktop"), entry("Name=User\nExec=prog"));
  writeFile(local("other.desktop"), entry("Name=Other\nExec=prog"));
  // A user's entry that hides itself hides the system's too: the ID is taken, as launchers do.
  writeFile(user("removed.desktop"), entry("Name=Removed\nHidden=true\nExec=prog"));
  writeFile(system("removed.desktop"), entry("Name=Removed\nExec=prog"));
  const auto apps = enumerate();
  ASSERT_EQ(apps.size(), 2u);
  EXPECT_EQ(apps[0].record.name, "Other");
  EXPECT_EQ(apps[1].record.name, "User");
  EXPECT_EQ(apps[1].record.source, "user_applications");
  EXPECT_EQ(apps[1].record.path, user("same.desktop"));
}

TEST_F(DesktopEntries, BundlesComeFirstAndTheLimitsHoldForBothTogether) {
  writeFile(system("entry.desktop"), entry("Name=aardvark entry\nExec=prog"));
  testing::writeBundle(dir / "Applications/Zebra.app");
  const auto both = enumerate(true);
  ASSERT_EQ(both.size(), 2u);
  // Sorted by name whatever the walk's order.
  EXPECT_EQ(both[0].record.name, "aardvark entry");
  EXPECT_EQ(both[1].record.name, "Example");
  EXPECT_EQ(both[1].command, std::nullopt);

  // Bundle folders that use up the examined entries leave no room for any entry.
  for (int i = 0; i < maxExaminedEntries; ++i) {
    writeFile(dir / ("Applications/filler-" + std::to_string(i)), "");
  }
  const auto full = enumerate(true);
  ASSERT_EQ(full.size(), 1u);
  EXPECT_EQ(full[0].record.name, "Example");
}

TEST_F(DesktopEntries, AtMostTheRecordLimitIsCollected) {
  for (std::size_t i = 0; i <= maxInstalledApps; ++i) {
    writeFile(system("app-" + std::to_string(i) + ".desktop"),
              entry("Name=App " + std::to_string(i) + "\nExec=prog"));
  }
  EXPECT_EQ(enumerate().size(), maxInstalledApps);
}

}  // namespace
}  // namespace velmora
