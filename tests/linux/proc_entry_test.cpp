#include "platform/linux/proc_entry.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/linux/proc_applications.h"
#include "platform/linux/protected_processes.h"

namespace velmora::platform::linux_os {
namespace {

std::string commFile(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string line;
  std::getline(in, line);
  return line;
}

// The command name comes from the stat line, where it stands in parentheses and may hold
// parentheses and spaces itself; it must read as /proc/<pid>/comm does.
TEST(ProcEntry, TheCommandNameReadsAsCommDoesWhateverItHolds) {
  struct Case {
    const char* name;
    bool protectedName;
  };
  const Case cases[] = {
      {"plain", false},
      {"a) (b c)", false},
      {"x) S 1 2 3 (", false},
      {"pinentry) ok", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::prctl(PR_SET_NAME, c.name, 0, 0, 0);
      const char byte = 1;
      (void)!::write(ready[1], &byte, 1);
      ::pause();
      ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);

    const auto entry = readProcEntry(child);
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->command, c.name);
    EXPECT_EQ(entry->command, commFile(child));
    EXPECT_EQ(entry->state.value_or('?') == 'Z', false);
    EXPECT_GT(entry->startTicks, 0u);
    EXPECT_EQ(runningApplicationOf(*entry).localizedName, c.name);
    // The fields after the command still count from it: the parent is this process, and the
    // child runs this test's program.
    EXPECT_EQ(entry->parentPid, ::getpid());
    EXPECT_EQ(runningApplicationOf(*entry).parentProcessIdentifier, ::getpid());
    EXPECT_EQ(runningApplicationOf(*entry).executablePath,
              std::filesystem::read_symlink("/proc/self/exe").string());
    EXPECT_EQ(isProtectedProcess(*entry), c.protectedName);
    EXPECT_EQ(isProtectedProcess(child), c.protectedName);

    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_FALSE(readProcEntry(child).has_value()) << "a reaped process is gone";
  }
  EXPECT_FALSE(readProcEntry(0).has_value());
  EXPECT_FALSE(readProcEntry(-1).has_value());
}

}  // namespace
}  // namespace velmora::platform::linux_os
