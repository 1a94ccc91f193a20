// The built helper's Linux application catalogue, run as an unprivileged user on a private Xvfb:
// a desktop entry of our own launched from its Exec line, and the machine's installed entries.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "support/x_session.h"
#include "x11/helper_client.h"

namespace velmora::x11test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

std::vector<std::string> linesOf(const fs::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

json appWithId(const json& apps, const std::string& id) {
  for (const auto& app : apps) {
    if (app.value("bundleId", "") == id) return app;
  }
  return json();
}

class DesktopEntriesOnX11 : public ::testing::Test {
 protected:
  DesktopEntriesOnX11() {
    std::string pattern = (fs::temp_directory_path() / "velmora-entries-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    fs::create_directories(root_ / "data" / "applications" / "fixtures");
    fs::create_directories(root_ / "bin dir");
    fs::create_directories(root_ / "out");
    fs::copy_file(VELMORA_FIXTURE_WINDOW_PATH, program());
    for (const auto& entry : fs::recursive_directory_iterator(root_)) {
      fs::permissions(entry.path(), entry.is_directory() || entry.path() == program()
                                        ? fs::perms(0755)
                                        : fs::perms(0644));
    }
    fs::permissions(root_, fs::perms(0755));
    fs::permissions(root_ / "out", fs::perms(0777));
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
  }
  ~DesktopEntriesOnX11() override {
    for (const int pid : launched_) ::kill(pid, SIGKILL);
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  fs::path program() const { return root_ / "bin dir" / "entry fixture"; }
  fs::path entryPath() const {
    return root_ / "data" / "applications" / "fixtures" / "demo.desktop";
  }

  testing::XSession session_;
  fs::path root_;
  std::vector<int> launched_;
};

TEST_F(DesktopEntriesOnX11, LaunchRunsTheExecLineAsParsedAndAnswersTheWindowRow) {
  const fs::path report = root_ / "out" / "argv";
  // Quoting (a space in the program's path, escaped quotes and backslashes), every kind of field
  // code, and the string escapes applied before the quoting.
  std::ofstream(entryPath()) << "[Desktop Entry]\nType=Application\nName=Entry Demo\n"
                             << "Name[de]=Eintrag\nIcon=demo-icon\n"
                             << "Exec=\"" << program().string() << "\" --argv-to "
                             << report.string()
                             << R"( --title "A \"quoted\" title" -- %U %f %i %c %k 100%% )"
                             << R"("%%c" "back\\\\slash" "" "tab\sword" two\swords)"
                             << "\n";
  fs::permissions(entryPath(), fs::perms(0644));
  ::setenv("LANGUAGE", "de", 1);
  Helper helper;
  ASSERT_EQ(helper.process().readLine(), R"({"ready":true})") << helper.process().errorOutput();
  const json record = appWithId(helper.call("apps"), "fixtures-demo");
  ASSERT_TRUE(record.is_object()) << helper.last;
  EXPECT_EQ(record["name"], "Eintrag");
  EXPECT_EQ(record["target"], program().string());
  EXPECT_EQ(record["source"], "user_applications");

  const auto result = launchTracked(helper, record, launched_);
  ASSERT_TRUE(result.is_object()) << helper.last;
  EXPECT_EQ(result["launched"], true) << result;
  ASSERT_EQ(result["windows"].size(), 1u) << result;
  // The row's title is the program's name and the window's.
  EXPECT_TRUE(result["windows"][0]["title"].get<std::string>().ends_with("A \"quoted\" title"))
      << result;
  const std::vector<std::string> expected = {program().string(),
                                             "--argv-to",
                                             report.string(),
                                             "--title",
                                             "A \"quoted\" title",
                                             "--",
                                             "--icon",
                                             "demo-icon",
                                             "Eintrag",
                                             entryPath().string(),
                                             "100%",
                                             "%c",
                                             "back\\slash",
                                             "",
                                             "tab word",
                                             "two",
                                             "words"};
  EXPECT_EQ(linesOf(report), expected);
}

TEST_F(DesktopEntriesOnX11, InstalledEntriesAreListedWithoutTerminals) {
  ::unsetenv("XDG_DATA_DIRS");  // the machine's own /usr/local/share and /usr/share
  Helper helper;
  ASSERT_EQ(helper.process().readLine(), R"({"ready":true})") << helper.process().errorOutput();
  const json apps = helper.call("apps");
  ASSERT_TRUE(apps.is_array()) << helper.last;
  std::set<std::string> ids;
  for (const auto& app : apps) {
    ids.insert(app["bundleId"].get<std::string>());
    const std::string path = app["path"];
    if (!path.ends_with(".desktop")) continue;
    EXPECT_TRUE(fs::is_regular_file(path)) << app;
    EXPECT_EQ(::access(app["target"].get<std::string>().c_str(), X_OK), 0) << app;
  }
  // scripts/setup installs xterm, which brings both of its terminal entries.
  for (const char* terminal : {"debian-xterm", "debian-uxterm", "xterm", "uxterm"}) {
    EXPECT_FALSE(ids.contains(terminal)) << terminal;
  }
  // Every other entry of the machine's application folder that a launcher would show and whose
  // program exists is one of the records (names differ between distributions, so none is named).
  for (const auto& file : fs::directory_iterator("/usr/share/applications")) {
    std::ifstream in(file.path());
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    bool plainGraphical = text.find("Type=Application") != std::string::npos;
    for (const char* marker :
         {"NoDisplay=true", "Hidden=true", "Terminal=true", "OnlyShowIn", "NotShowIn", "TryExec",
          "TerminalEmulator", "Settings", "PackageManager", "Monitor"}) {
      plainGraphical = plainGraphical && text.find(marker) == std::string::npos;
    }
    const auto exec = text.find("\nExec=/");
    if (!plainGraphical || exec == std::string::npos) continue;
    const std::string program =
        text.substr(exec + 6, text.find_first_of(" \n", exec + 6) - exec - 6);
    if (::access(program.c_str(), X_OK) != 0) continue;
    EXPECT_TRUE(ids.contains(file.path().stem().string())) << file.path();
  }
}

}  // namespace
}  // namespace velmora::x11test
