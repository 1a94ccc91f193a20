#include "desktop/window_listing.h"

#include "desktop_fixture.h"

namespace velmora {
namespace {

using nlohmann::json;

class WindowListingTest : public DesktopTest {
 protected:
  std::vector<std::string> listedIds(std::int64_t limit) {
    std::vector<std::string> ids;
    for (const auto& row : listWindows(desktop, limit, token)) ids.push_back(row["windowId"]);
    return ids;
  }
  RequestToken token;
};

TEST_F(WindowListingTest, TheLimitIsCheckedBeforeAnythingElse) {
  desktop.permissions.accessibility = false;
  for (const std::int64_t limit : {0, 257, -1}) {
    EXPECT_EQ(errorOf([&] { listWindows(desktop, limit, token); }), HelperError::invalidRequest)
        << limit;
  }
  EXPECT_TRUE(desktop.callLog().empty());
}

TEST_F(WindowListingTest, ThePermissionAndTheIdentityAreChecked) {
  addEditorWindow(1);
  desktop.permissions.accessibility = false;
  EXPECT_EQ(errorOf([&] { listWindows(desktop, 256, token); }),
            HelperError::accessibilityPermissionRequired);
  EXPECT_FALSE(desktop.called("windowServer.onScreenWindows"));
  desktop.permissions.accessibility = true;
  desktop.uid = 0;
  EXPECT_EQ(errorOf([&] { listWindows(desktop, 256, token); }), HelperError::operationFailed);
  desktop.uid = 501;
  desktop.session = platform::SessionDictionary{.userId = 502};
  EXPECT_EQ(errorOf([&] { listWindows(desktop, 256, token); }), HelperError::operationFailed);
}

TEST_F(WindowListingTest, RowsKeepTheWindowServersOrderAndRejectedEntriesDoNotCount) {
  addEditorWindow(1);
  desktop.addWindow({.number = 2, .pid = editorPid, .bounds = {0, 0, 10, 10}, .layer = 3});
  addEditorWindow(3);
  desktop.addWindow({.number = 4, .pid = 555, .bounds = {0, 0, 10, 10}});
  desktop.apps[555].activationPolicy = 2;
  addEditorWindow(5);
  desktop.frontmostPid = editorPid;
  EXPECT_EQ(listedIds(256), (std::vector<std::string>{"5", "3", "1"}));
  EXPECT_EQ(listedIds(2), (std::vector<std::string>{"5", "3"}));
  EXPECT_EQ(listedIds(1), (std::vector<std::string>{"5"}));
  // One identity and one frontmost lookup per listing, shared by its rows.
  desktop.calls.clear();
  const auto rows = listWindows(desktop, 256, token);
  EXPECT_EQ(desktop.callCount("workspace.frontmostApplicationPid"), 1u);
  EXPECT_EQ(desktop.callCount("process.effectiveUserId"), 1u);
  for (const auto& row : rows) EXPECT_EQ(row["identity"], identity());
}

TEST_F(WindowListingTest, AnEmptyOrFailedWindowListIsAnEmptyResult) {
  EXPECT_EQ(listWindows(desktop, 10, token), json::array());
  addEditorWindow(1);
  desktop.windowListFails = true;
  EXPECT_EQ(listWindows(desktop, 10, token), json::array());
}

TEST_F(WindowListingTest, AWindowListCutShortByACancelIsCanceledNotEmpty) {
  addEditorWindow(1);
  // A backend whose waits end at the cancel hands back no list, or an empty one.
  for (const bool fails : {true, false}) {
    SCOPED_TRACE(fails);
    RequestToken canceled;
    desktop.windowListFails = fails;
    if (!fails) desktop.closeWindow(1);
    desktop.onCall = [&](const std::string& call) {
      if (call == "windowServer.onScreenWindows") canceled.cancel();
    };
    EXPECT_EQ(errorOf([&] { listWindows(desktop, 10, canceled); }), HelperError::canceled);
  }
}

TEST_F(WindowListingTest, CancellationIsNoticedAtEveryEntryEvenWithTheLimitReached) {
  addEditorWindow(1);
  addEditorWindow(2);
  token.cancel();
  EXPECT_EQ(errorOf([&] { listWindows(desktop, 10, token); }), HelperError::canceled);
  EXPECT_FALSE(desktop.called("workspace.runningApplication"));

  // Cancelled while the first row is built, with a limit of one: the next entry still notices.
  RequestToken later;
  desktop.onCall = [&](const std::string& call) {
    if (call == "accessibility.copyBool(AXEnabled)") later.cancel();
  };
  EXPECT_EQ(errorOf([&] { listWindows(desktop, 1, later); }), HelperError::canceled);
  // With nothing left to examine, the rows built are the answer.
  desktop.closeWindow(1);
  RequestToken last;
  desktop.onCall = [&](const std::string& call) {
    if (call == "accessibility.copyBool(AXEnabled)") last.cancel();
  };
  EXPECT_EQ(listWindows(desktop, 1, last).size(), 1u);
}

TEST_F(WindowListingTest, TheLargestLimitListsEveryQualifyingWindow) {
  for (std::uint32_t n = 1; n <= 300; ++n) addEditorWindow(n);
  EXPECT_EQ(listWindows(desktop, 256, token).size(), 256u);
}

}  // namespace
}  // namespace velmora
