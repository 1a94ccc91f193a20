#include "platform/linux/application_launcher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "platform/linux/proc_applications.h"
#include "support/bundle_fixtures.h"

namespace velmora::platform::linux_os {
namespace {

using velmora::testing::BundleSpec;
using velmora::testing::plistString;

std::string readWhole(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Polls for a file the started program writes; the program runs on its own, so there is no
// event to wait on.
std::optional<std::string> awaitFile(const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (std::filesystem::exists(path)) return readWhole(path);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

struct Outcome {
  std::optional<std::int32_t> pid;
  bool failed = false;
};

Outcome launch(FileSystem& files, const std::string& bundle,
               std::map<std::string, std::string> environment = {},
               OpenConfiguration configuration = {}) {
  configuration.environment = std::move(environment);
  Outcome outcome;
  int calls = 0;
  openApplicationBundle(files, bundle, configuration,
                        [&](std::optional<std::int32_t> pid, std::exception_ptr error) {
                          ++calls;
                          outcome.pid = pid;
                          outcome.failed = error != nullptr;
                        });
  EXPECT_EQ(calls, 1);  // completes exactly once, before returning
  return outcome;
}

BundleSpec probeBundle() {
  BundleSpec spec;
  spec.info = {{"CFBundleIdentifier", plistString("com.example.probe")},
               {"CFBundleExecutable", plistString("probe")}};
  spec.executableName = "probe";
  spec.executableContents = readWhole(VELMORA_LAUNCH_PROBE);
  return spec;
}

class ApplicationLauncher : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const std::int32_t pid : started) ::kill(pid, SIGKILL);
  }
  velmora::testing::TempDir dir;
  PosixFileSystem files{std::vector<std::string>{"en"}};
  std::vector<std::int32_t> started;
};

TEST_F(ApplicationLauncher, AnEntrysProgramRunsWithItsArgumentVectorInItsWorkingDirectory) {
  velmora::testing::writeFile(dir / "bin/probe", readWhole(VELMORA_LAUNCH_PROBE), 0755);
  velmora::testing::makeDirectories(dir / "work");
  const std::string report = dir / "report.txt";
  OpenConfiguration configuration;
  configuration.program = dir / "bin/probe";
  configuration.arguments = {"probe as named", "a \"b\"", ""};
  configuration.workingDirectory = dir / "work";
  const Outcome outcome =
      launch(files, dir / "entry.desktop", {{"PROBE_REPORT", report}}, configuration);
  ASSERT_FALSE(outcome.failed);
  const auto text = awaitFile(report);
  ASSERT_TRUE(text.has_value());
  const std::vector<std::string> lines = {"arg 0=probe as named\n", "arg 1=a \"b\"\n", "arg 2=\n",
                                          "cwd=" + (dir / "work") + "\n"};
  for (const auto& line : lines) {
    EXPECT_NE(text->find(line), std::string::npos) << line << *text;
  }
  EXPECT_EQ(text->find("arg 3="), std::string::npos) << *text;

  // A working directory gone since the entry was read fails the start.
  configuration.workingDirectory = dir / "gone";
  EXPECT_TRUE(launch(files, dir / "entry.desktop", {}, configuration).failed);
}

TEST_F(ApplicationLauncher, StartsTheExecutableWithNothingOfTheHelpersPlumbing) {
  velmora::testing::writeBundle(dir / "Probe.app", probeBundle());
  const std::string report = dir / "report.txt";

  // What the helper has that a launched program must not: an ignored SIGPIPE, a blocked
  // signal, an open descriptor without close-on-exec.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous {};
  ::sigaction(SIGPIPE, &ignore, &previous);
  sigset_t blocked, oldMask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  ::pthread_sigmask(SIG_BLOCK, &blocked, &oldMask);
  const int leaked = ::open("/dev/zero", O_RDONLY);  // deliberately inheritable
  ASSERT_GE(leaked, 0);

  const Outcome outcome =
      launch(files, dir / "Probe.app",
             {{"PROBE_REPORT", report}, {"PROBE_LINGER", "1"}, {"VELMORA_TEST_VALUE", "a b=c"}});
  ::close(leaked);
  ::pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  ::sigaction(SIGPIPE, &previous, nullptr);

  ASSERT_FALSE(outcome.failed);
  ASSERT_TRUE(outcome.pid.has_value());
  started.push_back(*outcome.pid);
  const auto text = awaitFile(report);
  ASSERT_TRUE(text.has_value());
  const std::string pid = std::to_string(*outcome.pid);
  EXPECT_NE(text->find("pid=" + pid + "\n"), std::string::npos) << *text;
  EXPECT_NE(text->find("sid=" + pid + "\n"), std::string::npos) << *text;
  EXPECT_NE(text->find("pgid=" + pid + "\n"), std::string::npos) << *text;
  for (const char* fd : {"fd 0=/dev/null\n", "fd 1=/dev/null\n", "fd 2=/dev/null\n"}) {
    EXPECT_NE(text->find(fd), std::string::npos) << *text;
  }
  EXPECT_EQ(text->find("fd 3="), std::string::npos) << *text;
  EXPECT_EQ(text->find("/dev/zero"), std::string::npos) << *text;
  EXPECT_NE(text->find("SigBlk:\t0000000000000000\n"), std::string::npos) << *text;
  EXPECT_NE(text->find("SigIgn:\t0000000000000000\n"), std::string::npos) << *text;
  // Requested variables on top of the inherited ones.
  EXPECT_NE(text->find("env VELMORA_TEST_VALUE=a b=c\n"), std::string::npos) << *text;
  if (const char* path = std::getenv("PATH")) {
    EXPECT_NE(text->find(std::string("env PATH=") + path + "\n"), std::string::npos);
  }

  // The running program, as /proc tells it: its bundle, not terminated.
  const auto running = runningApplicationFromProc(*outcome.pid);
  ASSERT_TRUE(running.has_value());
  EXPECT_FALSE(running->isTerminated);
  EXPECT_EQ(running->bundleIdentifier, "com.example.probe");
  ASSERT_TRUE(running->launchDate.has_value());
  const double now = static_cast<double>(std::time(nullptr));
  EXPECT_NEAR(*running->launchDate, now, 5.0);
  EXPECT_EQ(runningApplicationFromProc(*outcome.pid)->launchDate, running->launchDate);

  // The identifier is remembered by the Info.plist it came from: a changed file is read again.
  velmora::testing::writeFile(
      dir / "Probe.app/Contents/Info.plist",
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
      "<key>CFBundleIdentifier</key><string>com.example.probe.renamed</string>"
      "<key>CFBundleExecutable</key><string>probe</string></dict></plist>\n");
  EXPECT_EQ(runningApplicationFromProc(*outcome.pid)->bundleIdentifier,
            "com.example.probe.renamed");
}

TEST_F(ApplicationLauncher, AProgramThatCannotStartIsAFailure) {
  struct Case {
    const char* label;
    std::string contents;
    unsigned mode;
  };
  const Case cases[] = {
      {"missing interpreter", "#!/nonexistent/interpreter\n", 0755},
      {"not an executable format",
       std::string("\x7f"
                   "ELF garbage",
                   12),
       0755},
      {"no execute permission", "#!/bin/sh\nexit 0\n", 0644},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    BundleSpec spec;
    spec.executableContents = c.contents;
    spec.executableMode = c.mode;
    const std::string bundle = dir / ("Broken" + std::to_string(++index) + ".app");
    velmora::testing::writeBundle(bundle, spec);
    const Outcome outcome = launch(files, bundle);
    EXPECT_TRUE(outcome.failed);
    EXPECT_FALSE(outcome.pid.has_value());
  }
  EXPECT_TRUE(launch(files, dir / "Missing.app").failed);

  // An executable swapped for a link since the bundle was inspected.
  BundleSpec linked;
  linked.executableName.reset();
  velmora::testing::writeBundle(dir / "Linked.app", linked);
  velmora::testing::writeFile(dir / "elsewhere", "#!/bin/sh\nexit 0\n", 0755);
  velmora::testing::makeSymlink(dir / "elsewhere", dir / "Linked.app/Contents/MacOS/example");
  EXPECT_TRUE(launch(files, dir / "Linked.app").failed);

  BundleSpec folder;
  folder.executableName.reset();
  velmora::testing::writeBundle(dir / "Folder.app", folder);
  velmora::testing::makeDirectories(dir / "Folder.app/Contents/MacOS/example");
  EXPECT_TRUE(launch(files, dir / "Folder.app").failed);
}

TEST(ProcApplications, ZombiesAreTerminatedAndGoneProcessesUnknown) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  // Not reaped yet: a zombie once it has exited.
  std::optional<RunningApplication> app;
  for (int i = 0; i < 500; ++i) {
    app = runningApplicationFromProc(child);
    if (app && app->isTerminated) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(app.has_value());
  EXPECT_TRUE(app->isTerminated);
  int status = 0;
  ::waitpid(child, &status, 0);
  const auto gone = runningApplicationFromProc(child);
  EXPECT_TRUE(!gone || gone->isTerminated);

  const auto self = runningApplicationFromProc(::getpid());
  ASSERT_TRUE(self.has_value());
  EXPECT_FALSE(self->isTerminated);
  EXPECT_FALSE(self->bundleIdentifier.has_value());  // a test binary lies in no bundle
  EXPECT_TRUE(self->localizedName.has_value());
  EXPECT_FALSE(runningApplicationFromProc(0).has_value());
  EXPECT_FALSE(runningApplicationFromProc(-5).has_value());
}

}  // namespace
}  // namespace velmora::platform::linux_os
