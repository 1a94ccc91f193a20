#include "core/identity.h"

#include <gtest/gtest.h>

#include "support/scripted_desktop.h"

namespace velmora {
namespace {

using nlohmann::json;
using platform::SessionDictionary;

struct IdentityCase {
  const char* label;
  std::uint32_t uid;
  std::optional<SessionDictionary> session;
  bool expectIdentity;
};

TEST(InspectIdentity, ActsOnlyForAnOrdinaryUserInTheirOwnConsoleSession) {
  const IdentityCase cases[] = {
      {"root, whatever the session says", 0, SessionDictionary{0, true}, false},
      {"root without a session", 0, std::nullopt, false},
      {"another user's session", 501, SessionDictionary{502, true}, false},
      {"own session off the console", 501, SessionDictionary{501, false}, false},
      {"own console session", 501, SessionDictionary{501, true}, true},
      {"no session at all", 501, std::nullopt, true},
      {"session without a user id", 501, SessionDictionary{std::nullopt, true}, true},
      {"session without a console flag", 501, SessionDictionary{501, std::nullopt}, true},
      {"empty session dictionary", 501, SessionDictionary{}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    testing::ScriptedDesktop desktop;
    desktop.uid = c.uid;
    desktop.session = c.session;
    const auto identity = inspectIdentity(desktop);
    ASSERT_EQ(identity.has_value(), c.expectIdentity);
    if (identity) {
      EXPECT_EQ((*identity)["uid"], c.uid);
    }
  }
}

TEST(InspectIdentity, ReportsEachPermissionAsItIsNow) {
  testing::ScriptedDesktop desktop;
  desktop.uid = 501;
  desktop.permissions.accessibility = true;
  desktop.permissions.screenCapture = false;
  EXPECT_EQ(inspectIdentity(desktop), (json{{"uid", 501},
                                            {"consoleSession", true},
                                            {"elevated", false},
                                            {"accessibilityGranted", true},
                                            {"screenRecordingGranted", false}}));
  desktop.permissions.screenCapture = true;
  EXPECT_EQ((*inspectIdentity(desktop))["screenRecordingGranted"], true);
}

}  // namespace
}  // namespace velmora
