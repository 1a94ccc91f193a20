// The desktop's accessibility switch, which the built helper turns on while it serves: after the
// helper has ended, however it ended, the switch and the user's setting the bus launcher mirrors
// it into are exactly what they were before it started (an unset key unset, a key set to false
// still set), and while two helpers overlap the first to end leaves it on for the other.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/accessible_desktop.h"
#include "support/child_process.h"
#include "support/x_session.h"
#include "x11/helper_client.h"

namespace velmora::x11test {
namespace {

using testing::ChildProcess;
using testing::XSession;

constexpr const char* settingKey = "/org/gnome/desktop/interface/toolkit-accessibility";

// A command's first output line, run as the bus user; empty text when it printed nothing.
std::string firstLine(const std::vector<std::string>& argv) {
  ChildProcess command(testing::asBusUser(argv));
  const auto line = command.readLine(std::chrono::seconds(10));
  command.wait(std::chrono::seconds(10));
  return line.value_or("");
}

// The launcher's switch ("b true" / "b false") and the user's setting ("" when unset).
struct Desktop {
  std::string enabled;
  std::string setting;
  friend bool operator==(const Desktop&, const Desktop&) = default;
};
std::ostream& operator<<(std::ostream& out, const Desktop& d) {
  return out << "IsEnabled '" << d.enabled << "', setting '" << d.setting << "'";
}

Desktop desktopNow() {
  return {firstLine({"/usr/bin/busctl", "--user", "get-property", "org.a11y.Bus", "/org/a11y/bus",
                     "org.a11y.Status", "IsEnabled"}),
          firstLine({"/usr/bin/dconf", "read", settingKey})};
}

Helper& started(std::unique_ptr<Helper>& helper) {
  helper = std::make_unique<Helper>(std::vector<std::string>{}, testing::busUser);
  EXPECT_EQ(helper->answer().value("ready", false), true);
  return *helper;
}

enum class Ending { endOfInput, sigterm, sigkill, sigkillThenNextHelper };

void end(std::unique_ptr<Helper>& helper, Ending how) {
  auto& process = helper->process();
  switch (how) {
    case Ending::endOfInput:
      process.closeInput();
      break;
    case Ending::sigterm:
      ::kill(process.pid(), SIGTERM);
      break;
    case Ending::sigkill:
    case Ending::sigkillThenNextHelper:
      ::kill(process.pid(), SIGKILL);
      break;
  }
  process.wait(std::chrono::seconds(20));
  helper.reset();
  if (how == Ending::sigkillThenNextHelper) {
    // What the killed helper left on is given back by the next one, which holds it on itself
    // until its own end.
    std::unique_ptr<Helper> next;
    started(next);
    EXPECT_EQ(desktopNow().enabled, "b true");
    end(next, Ending::endOfInput);
  }
}

TEST(AccessibilitySwitch, TheDesktopIsAsBeforeOnceTheHelperHasEnded) {
  XSession session;
  testing::AccessibleDesktop accessible(session);
  struct Case {
    const char* what;
    bool setFalseFirst;  // the user's setting holds false, rather than nothing
    Ending ending;
  };
  const Case cases[] = {
      {"end of input", false, Ending::endOfInput},
      {"SIGTERM", false, Ending::sigterm},
      {"SIGKILL, then the next helper", false, Ending::sigkillThenNextHelper},
      {"setting false, end of input", true, Ending::endOfInput},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.setFalseFirst) firstLine({"/usr/bin/dconf", "write", settingKey, "false"});
    const Desktop before = desktopNow();
    ASSERT_EQ(before.enabled, "b false");
    std::unique_ptr<Helper> helper;
    started(helper);
    // Serving: on, and mirrored into the setting.
    EXPECT_EQ(desktopNow(), (Desktop{"b true", "true"}));
    end(helper, c.ending);
    EXPECT_EQ(desktopNow(), before);
  }
}

TEST(AccessibilitySwitch, TwoHelpersKeepItOnUntilBothHaveEnded) {
  XSession session;
  testing::AccessibleDesktop accessible(session);
  const Desktop before = desktopNow();
  std::unique_ptr<Helper> first;
  std::unique_ptr<Helper> second;
  started(first);
  started(second);
  end(first, Ending::endOfInput);
  EXPECT_EQ(desktopNow().enabled, "b true");
  end(second, Ending::sigterm);
  EXPECT_EQ(desktopNow(), before);
  // The same with the first killed outright: the second gives back at its end.
  started(first);
  started(second);
  end(first, Ending::sigkill);
  EXPECT_EQ(desktopNow().enabled, "b true");
  end(second, Ending::endOfInput);
  EXPECT_EQ(desktopNow(), before);
}

}  // namespace
}  // namespace velmora::x11test
