// The built helper under a long pipelined run with cancels: every request answered exactly once,
// and its memory flat once warmed up.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <string>

#include "soak/soak_run.h"
#include "support/base64_encode.h"
#include "support/child_process.h"

namespace velmora::soak {
namespace {

namespace fs = std::filesystem;

// A home and XDG data folders of the run's own, with a few desktop entries: "apps" is a tenth of
// the requests, and on the machine's own catalogue (hundreds of entries on a desktop install) it
// would time the machine rather than the helper. No display either: the run is headless, and
// its "input" and "focus" requests never reach a desktop the machine may have open.
class FixtureCatalogue {
 public:
  FixtureCatalogue() {
    std::string pattern = (fs::temp_directory_path() / "velmora-soak-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    // Resolved: a root reached through a symbolic link is not listed.
    root_ = fs::canonical(pattern);
    entry("data-home/applications/user-notes.desktop", "Name=Notes");
    entry("data/applications/calculator.desktop", "Name=Calculator");
    entry("data/applications/tools/viewer.desktop", "Name=Viewer");
    entry("data/applications/hidden.desktop", "Name=Hidden\nNoDisplay=true");
    fs::create_directories(root_ / "home");
    for (const auto& path : fs::recursive_directory_iterator(root_)) {
      fs::permissions(path.path(), path.is_directory() ? fs::perms(0755) : fs::perms(0644));
    }
    fs::permissions(root_, fs::perms(0755));
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ / "data-home").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (root_ / "data").c_str(), 1);
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                             "AT_SPI_BUS_ADDRESS", "XDG_CURRENT_DESKTOP"}) {
      ::unsetenv(name);
    }
  }
  ~FixtureCatalogue() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  FixtureCatalogue(const FixtureCatalogue&) = delete;
  FixtureCatalogue& operator=(const FixtureCatalogue&) = delete;

  // The desktop-file IDs "apps" lists from it.
  static std::set<std::string> listed() { return {"user-notes", "calculator", "tools-viewer"}; }

 private:
  void entry(const std::string& relative, const std::string& keys) {
    fs::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative) << "[Desktop Entry]\nType=Application\nExec=/usr/bin/true\n"
                                    << keys << "\n";
  }

  fs::path root_;
};

// The desktop-file IDs of one "apps" answer, read before the run starts.
std::set<std::string> listedIds(testing::ChildProcess& helper) {
  const nlohmann::json request = {{"id", "50a50a50-0000-4000-8000-ffffffffffff"},
                                  {"operation", "apps"},
                                  {"args", nlohmann::json::object()}};
  helper.write(testing::base64Encode(request.dump()) + "\n");
  const auto line = helper.readLine(std::chrono::seconds(30));
  std::set<std::string> ids;
  if (!line) return ids;
  const auto answer = nlohmann::json::parse(*line, nullptr, false);
  if (!answer.is_object() || !answer.value("ok", false)) return ids;
  for (const auto& app : answer["result"]) ids.insert(app.value("bundleId", ""));
  return ids;
}

long residentKiB(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      long value = 0;
      status >> value;
      return value;
    }
    status.ignore(4096, '\n');
  }
  return -1;
}

TEST(SoakBinary, HundredThousandPipelinedRequestsWithCancelsAreEachAnsweredOnceInFlatMemory) {
  const FixtureCatalogue catalogue;
  testing::ChildProcess helper(testing::commandAsUser(VELMORA_HELPER_PATH, {}, 64999));
  ASSERT_EQ(helper.readLine(), R"({"ready":true})");
  ASSERT_EQ(listedIds(helper), FixtureCatalogue::listed());

  std::map<std::size_t, long> resident;
  SoakPlan plan;
  plan.checkpoints = {10000, 100000};
  plan.onCheckpoint = [&](std::size_t answered) { resident[answered] = residentKiB(helper.pid()); };
  const auto outcome = runSoak(plan, {[&](const std::string& bytes) { return helper.write(bytes); },
                                      [&] { return helper.readLine(std::chrono::seconds(60)); },
                                      [&] { helper.closeInput(); }});

  EXPECT_TRUE(outcome.faults.empty()) << ::testing::PrintToString(outcome.faults);
  EXPECT_EQ(outcome.answered, outcome.accepted);
  EXPECT_EQ(outcome.accepted, plan.requests);
  const auto exit = helper.wait(std::chrono::seconds(60));
  EXPECT_TRUE(exit.exited);
  EXPECT_EQ(exit.status, 0);

  ASSERT_GT(resident[10000], 0);
  ASSERT_GT(resident[100000], 0);
  std::printf(
      "soak: %zu requests, %zu cancels sent, %zu answered canceled; resident %ld KiB after "
      "10000, %ld KiB after 100000\n",
      outcome.accepted, outcome.cancelsSent, outcome.canceledAnswers, resident[10000],
      resident[100000]);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // Sanitizer runtimes keep freed memory in quarantine; the figure means something only without.
  EXPECT_LE(resident[100000], resident[10000] + resident[10000] / 10);
#endif
}

}  // namespace
}  // namespace velmora::soak
