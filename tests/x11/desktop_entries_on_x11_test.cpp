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

// "TEXT", appended piece by piece: GCC's -O3 misreads `"\"" + text` as an overlapping copy.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  out += text;
  out += '"';
  return out;
}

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
    // Launched processes the answers did not name wrote their pids to files.
    for (const auto& file : fs::directory_iterator(root_ / "out")) {
      if (file.path().extension() != ".pid") continue;
      for (const auto& line : linesOf(file.path())) launched_.push_back(std::stoi(line));
    }
    for (const int pid : launched_) ::kill(pid, SIGKILL);
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  fs::path program() const { return root_ / "bin dir" / "entry fixture"; }
  fs::path entryPath() const {
    return root_ / "data" / "applications" / "fixtures" / "demo.desktop";
  }
  // A file every user may run.
  void writeExecutable(const fs::path& path, const std::string& text) {
    std::ofstream(path) << text;
    fs::permissions(path, fs::perms(0755));
  }
  void writeEntry(const std::string& exec) {
    std::ofstream(entryPath()) << "[Desktop Entry]\nType=Application\nName=Entry Demo\nExec="
                               << exec << "\n";
    fs::permissions(entryPath(), fs::perms(0644));
  }
  // The fixture client as the helper's user (whose processes the helper may read), started by the
  // test from this very file (commandAsUser would run a copy); its first window once mapped.
  std::uint32_t startAsHelpersUser(std::unique_ptr<testing::ChildProcess>& client,
                                   const fs::path& executable,
                                   const std::vector<std::string>& args) {
    std::vector<std::string> argv{executable.string()};
    if (::geteuid() == 0) {
      const std::string id = std::to_string(unprivilegedUid);
      argv = {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--",
              executable.string()};
    }
    argv.insert(argv.end(), args.begin(), args.end());
    client = std::make_unique<testing::ChildProcess>(argv);
    const auto first = client->readLine();
    if (!first || !first->starts_with("window ")) return 0;
    const auto window = static_cast<std::uint32_t>(std::stoul(first->substr(7)));
    return nextReportStarting(*client, "mapped") ? window : 0;
  }
  // The client's next report that starts with prefix, skipping others (configure, focus).
  static std::optional<std::string> nextReportStarting(testing::ChildProcess& client,
                                                       const std::string& prefix) {
    for (auto line = client.readLine(); line; line = client.readLine()) {
      if (line->starts_with(prefix)) return line;
    }
    return std::nullopt;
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

std::vector<std::string> titlesOf(const json& launch) {
  std::vector<std::string> titles;
  for (const auto& row : launch.value("windows", json::array())) titles.push_back(row["title"]);
  return titles;
}

// The entry runs a launcher that starts the real program and waits for it, so the window belongs
// to the launched process's child. A client of the same user and program that opens its window
// meanwhile is not the launched application.
TEST_F(DesktopEntriesOnX11, TheWindowOfAProgramTheLauncherStartsIsTheLaunchsAndANewStrangerIsNot) {
  const fs::path out = root_ / "out";
  const fs::path launcher = root_ / "bin dir" / "launcher";
  writeExecutable(launcher, "#!/bin/sh\necho $$ > '" + (out / "launcher.pid").string() + "'\n'" +
                                program().string() + "' --wait-for '" + (out / "go").string() +
                                "' --title 'Launched child' &\necho $! > '" +
                                (out / "child.pid").string() + "'\nwait\n");
  writeEntry(quoted(launcher.string()));
  Helper helper;
  ASSERT_EQ(helper.process().readLine(), R"({"ready":true})") << helper.process().errorOutput();
  const json record = appWithId(helper.call("apps"), "fixtures-demo");
  ASSERT_TRUE(record.is_object()) << helper.last;
  ASSERT_EQ(record["target"], launcher.string());

  helper.send("launch", {{"app", record}, {"waitMs", 10000}});
  std::unique_ptr<testing::ChildProcess> stranger;
  ASSERT_NE(startAsHelpersUser(stranger, program(), {"--title", "Stranger"}), 0u);
  std::ofstream(out / "go").close();
  const json answer = helper.answer(std::chrono::seconds(20));
  ASSERT_EQ(answer.value("ok", false), true) << answer;
  const json& result = answer["result"];
  EXPECT_EQ(result["launched"], true) << result;
  ASSERT_EQ(result["windows"].size(), 1u) << result;
  EXPECT_TRUE(titlesOf(result)[0].ends_with("Launched child")) << result;
  // The shell notes its child's pid just after starting it, which a loaded machine may delay.
  ASSERT_TRUE(testing::eventually([&] { return linesOf(out / "child.pid").size() == 1; }));
  const auto child = linesOf(out / "child.pid");
  const auto launcherPid = linesOf(out / "launcher.pid");
  ASSERT_EQ(launcherPid.size(), 1u);
  EXPECT_EQ(result["windows"][0]["processId"], std::stoi(child[0])) << result;
  EXPECT_NE(std::stoi(child[0]), std::stoi(launcherPid[0]));
}

// A single-instance application: the launched process hands its request to the instance that
// runs and exits, and that instance opens the window. The instance's window from before the
// launch, and a new window of another program opened meanwhile, are not the launch's.
TEST_F(DesktopEntriesOnX11, TheNewWindowOfTheRunningInstanceIsTheLaunchsAndNoOtherIs) {
  const fs::path out = root_ / "out";
  const fs::path socket = out / "instance";
  const fs::path otherProgram = root_ / "bin dir" / "other program";
  fs::copy_file(VELMORA_FIXTURE_WINDOW_PATH, otherProgram);
  fs::permissions(otherProgram, fs::perms(0755));
  writeEntry(quoted(program().string()) + " --single-instance " + socket.string() +
             " --wait-for " + (out / "go").string() + " --title Second");
  std::unique_ptr<testing::ChildProcess> running;
  const std::uint32_t firstWindow =
      startAsHelpersUser(running, program(), {"--single-instance", socket, "--title", "First"});
  ASSERT_NE(firstWindow, 0u);

  Helper helper;
  ASSERT_EQ(helper.process().readLine(), R"({"ready":true})") << helper.process().errorOutput();
  const json record = appWithId(helper.call("apps"), "fixtures-demo");
  ASSERT_TRUE(record.is_object()) << helper.last;
  // Listed at once: the instance's window is on screen before the launch.
  ASSERT_TRUE(rowFor(helper.call("list", {{"limit", 256}}), firstWindow).is_object())
      << helper.last;

  helper.send("launch", {{"app", record}, {"waitMs", 10000}});
  std::unique_ptr<testing::ChildProcess> other;
  ASSERT_NE(startAsHelpersUser(other, otherProgram, {"--title", "Other"}), 0u);
  std::ofstream(out / "go").close();
  const json answer = helper.answer(std::chrono::seconds(20));
  ASSERT_EQ(answer.value("ok", false), true) << answer;
  const json& result = answer["result"];
  EXPECT_EQ(result["launched"], true) << result;
  ASSERT_EQ(result["windows"].size(), 1u) << result;
  EXPECT_TRUE(titlesOf(result)[0].ends_with("Second")) << result;
  EXPECT_EQ(result["windows"][0]["processId"], running->pid()) << result;
  // The instance reports the window it opened for the launch.
  const auto opened = nextReportStarting(*running, "window ");
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(result["windows"][0]["windowId"], opened->substr(7)) << result;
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
