// How velmora-ctl ends a helper it no longer wants: its input closed first, SIGTERM only to one
// that stays, SIGKILL only to one that ignores both, since a killed helper cannot give back what
// it borrowed from the desktop.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ctl/link/helper_child.h"

namespace velmora::ctl {
namespace {

std::string contents(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(CtlHelperStop, InputFirstThenSigtermThenSigkill) {
  const std::string log =
      (std::filesystem::temp_directory_path() / ("velmora-stop-" + std::to_string(::getpid())))
          .string();
  struct Case {
    const char* what;
    std::string script;  // for /bin/sh; notes what reached it in the log
    HelperChild::Ending ending;
    const char* logged;
  };
  const std::string reads = "cat >/dev/null; echo eof >>" + log + "; ";
  const std::string stays = "while :; do sleep 0.05; done";
  const std::vector<Case> cases = {
      {"ends at the end of its input", reads, HelperChild::Ending::exited, "eof\n"},
      {"stays after it, ends by SIGTERM",
       "trap 'echo term >>" + log + "; exit 0' TERM; " + reads + stays,
       HelperChild::Ending::terminated, "eof\nterm\n"},
      {"ignores both", "trap 'echo term >>" + log + "' TERM; " + reads + stays,
       HelperChild::Ending::killed, "eof\nterm\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(log);
    HelperChild child("/bin/sh", {"-c", c.script});
    EXPECT_EQ(child.stop(2000), c.ending);
    EXPECT_EQ(contents(log), c.logged);
    EXPECT_EQ(child.wait(), c.ending == HelperChild::Ending::killed ? 128 + SIGKILL : 0);
  }
  // One dropped without a word is ended the same way.
  std::filesystem::remove(log);
  { HelperChild dropped("/bin/sh", {"-c", cases[1].script}); }
  EXPECT_EQ(contents(log), cases[1].logged);
  std::filesystem::remove(log);
  // What a kill means, and what to do about it, is said.
  const std::string killed = HelperChild::describe(HelperChild::Ending::killed);
  EXPECT_NE(killed.find("SIGKILL"), std::string::npos);
  EXPECT_NE(killed.find("next helper"), std::string::npos);
  EXPECT_NE(killed.find("setxkbmap"), std::string::npos);
}

}  // namespace
}  // namespace velmora::ctl
