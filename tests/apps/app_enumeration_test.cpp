#include "apps/app_enumeration.h"

#include <gtest/gtest.h>

#include "apps/bundle_catalogue.h"
#include "core/globals.h"
#include "core/helper_error.h"
#include "support/bundle_fixtures.h"

namespace velmora {
namespace {

using testing::BundleSpec;
using testing::plistString;

// The real file system, with the bundle folders it was asked to open written down.
class RecordingFileSystem final : public platform::FileSystem {
 public:
  explicit RecordingFileSystem(platform::FileSystem& inner) : inner_(inner) {}
  std::optional<platform::FileType> itemTypeNoFollow(const std::string& p) override {
    return inner_.itemTypeNoFollow(p);
  }
  std::optional<std::string> resolvingSymlinks(const std::string& p) override {
    return inner_.resolvingSymlinks(p);
  }
  bool isExecutableFile(const std::string& p) override { return inner_.isExecutableFile(p); }
  bool isDirectoryFollowingLinks(const std::string& p) override {
    return inner_.isDirectoryFollowingLinks(p);
  }
  std::optional<std::vector<std::string>> contentsOfDirectory(const std::string& p) override {
    listed.push_back(p);
    return inner_.contentsOfDirectory(p);
  }
  std::string homeDirectory() override { return inner_.homeDirectory(); }
  std::optional<platform::BundleInfo> openBundle(const std::string& p) override {
    opened.push_back(p);
    return inner_.openBundle(p);
  }
  std::vector<std::string> listed;
  std::vector<std::string> opened;

 private:
  platform::FileSystem& inner_;
};

class RecordingDesktop : public testing::FixtureDesktop {
 public:
  platform::FileSystem& fileSystem() override { return recorder; }
  RecordingFileSystem recorder{posix};
};

BundleSpec named(const std::string& name, const std::string& identifier) {
  BundleSpec spec;
  spec.info = {{"CFBundleIdentifier", plistString(identifier)},
               {"CFBundleName", plistString(name)},
               {"CFBundleExecutable", plistString("example")}};
  return spec;
}

class AppEnumeration : public ::testing::Test {
 protected:
  void SetUp() override { installGlobals(1); }

  std::vector<InstalledAppRecord> enumerate(std::vector<CatalogueRoot> roots) {
    const BundleCatalogue catalogue(desktop.fileSystem(), std::move(roots));
    return enumerateInstalledApps(desktop, catalogue);
  }
  std::vector<std::string> names(const std::vector<InstalledAppRecord>& records) {
    std::vector<std::string> out;
    for (const auto& record : records) out.push_back(record.name);
    return out;
  }

  testing::TempDir dir;
  RecordingDesktop desktop;
};

TEST_F(AppEnumeration, WalksTwoFoldersDeepAndNeverIntoBundlesOrHiddenEntries) {
  const std::string root = dir / "Applications";
  testing::writeBundle(root + "/Top.app", named("Top", "com.example.top"));
  testing::writeBundle(root + "/One/Middle.app", named("Middle", "com.example.middle"));
  testing::writeBundle(root + "/One/Two/Deep.app", named("Deep", "com.example.deep"));
  testing::writeBundle(root + "/One/Two/Three/TooDeep.app", named("TooDeep", "com.example.far"));
  testing::writeBundle(root + "/.Hidden/InHidden.app", named("InHidden", "com.example.hid"));
  testing::writeBundle(root + "/.HiddenBundle.app", named("HiddenBundle", "com.example.hb"));
  testing::writeBundle(root + "/Top.app/Contents/Nested.app", named("Nested", "com.example.n"));
  testing::makeSymlink(root + "/One", root + "/LinkedFolder");
  testing::makeSymlink(root + "/Top.app", root + "/LinkedBundle.app");

  const auto records = enumerate({{root, "applications"}});
  EXPECT_EQ(names(records), (std::vector<std::string>{"Deep", "Middle", "Top"}));
  for (const auto& record : records) EXPECT_EQ(record.source, "applications");
  // The linked folder is counted but never listed; the linked bundle is opened by no one.
  for (const auto& listed : desktop.recorder.listed) {
    EXPECT_EQ(listed.find("LinkedFolder"), std::string::npos) << listed;
    EXPECT_EQ(listed.find(".Hidden"), std::string::npos) << listed;
  }
  for (const auto& opened : desktop.recorder.opened) {
    EXPECT_EQ(opened.find("LinkedBundle"), std::string::npos) << opened;
    EXPECT_EQ(opened.find(".HiddenBundle"), std::string::npos) << opened;
  }
}

TEST_F(AppEnumeration, ARootThatIsALinkOrMissingContributesNothing) {
  testing::writeBundle(dir / "Real/App.app", named("App", "com.example.app"));
  testing::makeSymlink(dir / "Real", dir / "Linked");
  EXPECT_TRUE(
      enumerate({{dir / "Linked", "applications"}, {dir / "Missing", "applications"}}).empty());
}

TEST_F(AppEnumeration, TheSameExecutableIsListedOnceUnderTheFirstRoot) {
  // A home folder of "/" makes the user's folder the system's one again.
  testing::writeBundle(dir / "Applications/Shared.app", named("Shared", "com.example.shared"));
  const auto records = enumerate(
      {{dir / "Applications", "applications"}, {dir / "Applications", "user_applications"}});
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].source, "applications");
}

TEST_F(AppEnumeration, OrdersByNameIgnoringCaseThenByPath) {
  const std::string root = dir / "Applications";
  testing::writeBundle(root + "/Zeta.app", named("Zeta", "com.example.zeta"));
  testing::writeBundle(root + "/alpha.app", named("alpha", "com.example.alpha"));
  testing::writeBundle(root + "/b2.app", named("same", "com.example.b2"));
  testing::writeBundle(root + "/B1.app", named("Same", "com.example.b1"));
  testing::writeBundle(root + "/a3.app", named("SAME", "com.example.a3"));
  const auto records = enumerate({{root, "applications"}});
  std::vector<std::string> paths;
  for (const auto& record : records) paths.push_back(record.path.substr(root.size() + 1));
  // Walked case-sensitively (B1, Zeta, a3, alpha, b2); listed by name, then by path.
  EXPECT_EQ(paths,
            (std::vector<std::string>{"alpha.app", "B1.app", "a3.app", "b2.app", "Zeta.app"}));
}

TEST_F(AppEnumeration, StopsAfter4096ExaminedEntriesAcrossAllRoots) {
  const std::string first = dir / "First";
  const std::string second = dir / "Second";
  for (int i = 0; i < 4095; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "a%04d", i);
    testing::writeFile(first + "/" + name, "");
  }
  testing::writeFile(first + "/.hidden-not-counted", "");
  testing::writeBundle(first + "/b.app", named("Last Counted", "com.example.last"));
  testing::writeBundle(first + "/c.app", named("Beyond", "com.example.beyond"));
  testing::writeBundle(second + "/Other.app", named("Other", "com.example.other"));

  const auto records = enumerate({{first, "applications"}, {second, "user_applications"}});
  EXPECT_EQ(names(records), (std::vector<std::string>{"Last Counted"}));
  for (const auto& listed : desktop.recorder.listed) EXPECT_NE(listed, second);
}

TEST_F(AppEnumeration, StopsAt1024RecordsWithoutInspectingTheNext) {
  const std::string root = dir / "Applications";
  for (int i = 0; i < 1025; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "App%04d", i);
    testing::writeBundle(root + "/" + name + ".app",
                         named(name, std::string("com.example.") + name));
  }
  const auto records = enumerate({{root, "applications"}});
  EXPECT_EQ(records.size(), 1024u);
  EXPECT_EQ(desktop.recorder.opened.size(), 1024u);
  EXPECT_EQ(records.back().name, "App1023");
}

TEST_F(AppEnumeration, FailsWithoutAnIdentityBeforeTouchingAFolder) {
  desktop.uid = 0;
  try {
    enumerateInstalledApps(desktop);
    FAIL() << "expected operationFailed";
  } catch (HelperError error) {
    EXPECT_EQ(error, HelperError::operationFailed);
  }
  EXPECT_TRUE(desktop.recorder.listed.empty());
}

TEST_F(AppEnumeration, TheHelperWalksTheThreeApplicationFolders) {
  const BundleCatalogue catalogue(desktop.fileSystem());
  const auto roots = catalogue.roots();
  ASSERT_EQ(roots.size(), 3u);
  EXPECT_EQ(roots[0].path, "/Applications");
  EXPECT_EQ(roots[0].source, "applications");
  EXPECT_EQ(roots[1].path, "/System/Applications");
  EXPECT_EQ(roots[1].source, "applications");
  EXPECT_EQ(roots[2].path, desktop.fileSystem().homeDirectory() + "/Applications");
  EXPECT_EQ(roots[2].source, "user_applications");
}

}  // namespace
}  // namespace velmora
