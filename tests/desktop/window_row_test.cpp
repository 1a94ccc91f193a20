#include "desktop/window_row.h"

#include "desktop_fixture.h"

namespace velmora {
namespace {

using nlohmann::json;
using platform::RunningApplication;
using platform::WindowEntry;
using testing::AxRef;
using testing::ScriptedDesktop;

class WindowRowTest : public DesktopTest {
 protected:
  std::optional<json> rowOf(std::uint32_t number, std::optional<std::int32_t> frontPid = {}) {
    const auto entries = desktop.windowServer().windowIncluding(number);
    return observeQuartzWindowRow(desktop, entries->front(), identity(), frontPid);
  }
  WindowEntry& entry(std::uint32_t number) {
    for (auto& e : desktop.windows) {
      if (e.number == number) return e;
    }
    throw std::logic_error("no such window");
  }
};

TEST_F(WindowRowTest, AnOrdinaryWindowGivesTheFullRow) {
  addEditorWindow(42, "Draft — Editor");
  addEditorWindow(43, "Notes", {0, 0, 200, 200});
  desktop.focusWindow(42);
  const auto row = rowOf(42, editorPid);
  ASSERT_TRUE(row);
  EXPECT_EQ(*row, (json{{"windowId", "42"},
                        {"processId", editorPid},
                        {"processStartTicks", "1700000000250"},
                        {"title", "Draft — Editor"},
                        {"enabled", true},
                        {"focused", true},
                        {"bounds", {{"left", 100}, {"top", 100}, {"width", 800}, {"height", 600}}},
                        {"identity", identity()}}));
}

TEST_F(WindowRowTest, EveryRejectedEntryGivesNothing) {
  struct Case {
    const char* label;
    std::function<void(ScriptedDesktop&, WindowEntry&)> change;
  };
  const Case cases[] = {
      {"layer 3 (floating)", [](auto&, auto& e) { e.layer = 3; }},
      {"layer 25 (status)", [](auto&, auto& e) { e.layer = 25; }},
      {"layer -1 (desktop element)", [](auto&, auto& e) { e.layer = -1; }},
      {"layer missing", [](auto&, auto& e) { e.layer.reset(); }},
      {"off screen", [](auto&, auto& e) { e.isOnscreen = false; }},
      {"on-screen flag missing", [](auto&, auto& e) { e.isOnscreen.reset(); }},
      {"window number 0", [](auto&, auto& e) { e.number = 0; }},
      {"window number missing", [](auto&, auto& e) { e.number.reset(); }},
      {"owner pid 0", [](auto&, auto& e) { e.ownerPid = 0; }},
      {"owner pid negative", [](auto&, auto& e) { e.ownerPid = -4; }},
      {"owner pid missing", [](auto&, auto& e) { e.ownerPid.reset(); }},
      {"owner not running", [](auto& d, auto&) { d.apps.erase(editorPid); }},
      {"owner terminated", [](auto& d, auto&) { d.apps[editorPid].isTerminated = true; }},
      {"accessory application", [](auto& d, auto&) { d.apps[editorPid].activationPolicy = 1; }},
      {"bounds missing", [](auto&, auto& e) { e.bounds.reset(); }},
      {"width 0.3 rounds to 0", [](auto&, auto& e) { e.bounds->width = 0.3; }},
      {"origin beyond 100000", [](auto&, auto& e) { e.bounds->x = 100001; }},
      {"login window",
       [](auto& d, auto&) { d.apps[editorPid].bundleIdentifier = "com.apple.loginwindow"; }},
      {"security agent",
       [](auto& d, auto&) { d.apps[editorPid].bundleIdentifier = "com.apple.SecurityAgent"; }},
      {"classified protected by the backend",
       [](auto& d, auto&) { d.apps[editorPid].classifiedProtected = true; }},
      {"the host application",
       [](auto& d, auto&) {
         d.apps[editorPid].bundleIdentifier = std::string(builtInOrvaneBundleId());
       }},
      {"minimized in Accessibility",
       [](auto& d, auto&) {
         d.elements[{editorPid, "window 42"}]["AXMinimized"] = true;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    addEditorWindow(42);
    ASSERT_TRUE(rowOf(42));
    auto& e = entry(42);
    c.change(desktop, e);
    const WindowEntry changed = e;
    EXPECT_EQ(observeQuartzWindowRow(desktop, changed, identity(), editorPid), std::nullopt);
    desktop.closeWindow(42);
    desktop.addApp(editorPid, {.bundleIdentifier = "com.example.editor",
                               .localizedName = "Editor",
                               .launchDate = 1700000000.25});
  }
}

TEST_F(WindowRowTest, AnyWindowOfTheParentProcessIsRejectedWhateverItsBundle) {
  desktop.addApp(helperParentPid, {.bundleIdentifier = "com.example.anything"});
  desktop.addWindow(
      {.number = 7, .pid = helperParentPid, .title = "Host", .bounds = {0, 0, 50, 50}});
  EXPECT_EQ(rowOf(7), std::nullopt);
  // Cleared, an application without a bundle identifier is an ordinary one.
  desktop.addApp(300, {});
  desktop.addWindow({.number = 8, .pid = 300, .title = "Tool", .bounds = {0, 0, 50, 50}});
  EXPECT_TRUE(rowOf(8));
}

TEST_F(WindowRowTest, TitlesAreComposedFromOwnerAndWindowNames) {
  struct Case {
    const char* label;
    std::optional<std::string> ownerName;  // the window server's owner name
    std::optional<std::string> windowName;
    std::optional<std::string> axTitle;  // empty: the Accessibility title cannot be read
    std::string expected;
  };
  const std::string letters(300, 'x');
  const Case cases[] = {
      {"owner and window", "Safari", "Apple", "Apple", "Safari \u2014 Apple"},
      {"window contains owner", "Safari", "Safari Help", "Safari Help", "Safari Help"},
      {"containment ignores case", "Notes", "notes list", "notes list", "notes list"},
      {"containment keeps accents", "Resume", "Résumé", "Résumé", "Resume \u2014 Résumé"},
      {"owner name missing: the application's name", std::nullopt, "Doc", "Doc",
       "Editor \u2014 Doc"},
      {"empty owner name stays empty", "", "Doc", "Doc", "Doc"},
      {"no window name: Accessibility title", "Mail", "", "Inbox", "Mail \u2014 Inbox"},
      {"window name missing: Accessibility title", "Mail", std::nullopt, "Inbox",
       "Mail \u2014 Inbox"},
      {"no window name, no readable title", "Finder", "", std::nullopt, "Finder"},
      {"both empty", "", "", "", "Window 4711"},
      {"300 letters keep 256", "", letters, letters, letters.substr(0, 256)},
      {"control characters become spaces", "",
       "a\tb\nc\xC2\x85"
       "d",
       "x", "a b c d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto ref = addEditorWindow(4711, c.windowName.value_or(""));
    entry(4711).ownerName = c.ownerName;
    entry(4711).name = c.windowName;
    if (c.axTitle) {
      desktop.elements[ref]["AXTitle"] = *c.axTitle;
    } else {
      desktop.elements[ref].erase("AXTitle");
    }
    const auto row = rowOf(4711);
    ASSERT_TRUE(row);
    EXPECT_EQ((*row)["title"], c.expected);
    desktop.closeWindow(4711);
  }
}

TEST_F(WindowRowTest, AccessibilityFailuresFallBackToDefaults) {
  struct Case {
    const char* label;
    std::function<void(ScriptedDesktop&)> change;
    bool enabled;
    std::string title;
  };
  const AxRef window{editorPid, "window 42"};
  const Case cases[] = {
      {"everything readable", [](auto&) {}, true, "Editor"},
      {"disabled window", [&](auto& d) { d.elements[window]["AXEnabled"] = false; }, false,
       "Editor"},
      {"enabled unreadable", [&](auto& d) { d.elements[window].erase("AXEnabled"); }, true,
       "Editor"},
      {"enabled of another type", [&](auto& d) { d.elements[window]["AXEnabled"] = "no"; }, true,
       "Editor"},
      {"minimized of another type", [&](auto& d) { d.elements[window]["AXMinimized"] = "yes"; },
       true, "Editor"},
      {"window list unreadable: no match, defaults",
       [&](auto& d) {
         d.elements[window]["AXEnabled"] = false;
         d.failCall("accessibility.copyElements(AXWindows)");
       },
       true, "Editor"},
      {"timeouts cannot be set: every read fails",
       [&](auto& d) {
         d.elements[window]["AXMinimized"] = true;
         d.messagingTimeoutFails = true;
       },
       true, "Editor"},
      {"this window's reads fail: no match",
       [&](auto& d) {
         d.elements[window]["AXMinimized"] = true;
         d.failCall(window, "accessibility.");
       },
       true, "Editor"},
      {"not trusted: a minimized window still gives a row",
       [&](auto& d) {
         d.elements[window]["AXMinimized"] = true;
         d.elements[window]["AXEnabled"] = false;
         d.permissions.accessibility = false;
       },
       true, "Editor"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScriptedDesktop& d = desktop;
    d.clearFailures();
    d.messagingTimeoutFails = false;
    d.permissions.accessibility = true;
    addEditorWindow(42, "");
    const auto id = identity();
    c.change(d);
    const auto entries = d.windowServer().windowIncluding(42);
    const auto row = observeQuartzWindowRow(d, entries->front(), id, std::nullopt);
    ASSERT_TRUE(row);
    EXPECT_EQ((*row)["enabled"], c.enabled);
    EXPECT_EQ((*row)["title"], c.title);
    desktop.closeWindow(42);
  }
}

TEST_F(WindowRowTest, FocusedMeansTheFocusedWindowOfTheFrontmostApplication) {
  struct Case {
    const char* label;
    std::optional<std::int32_t> frontPid;
    std::function<void(ScriptedDesktop&)> change;
    bool focused;
  };
  const AxRef app = AxRef::application(editorPid);
  const Case cases[] = {
      {"frontmost, its focused window", editorPid, [](auto& d) { d.focusWindow(42); }, true},
      {"frontmost, another window focused", editorPid, [](auto& d) { d.focusWindow(43); }, false},
      {"frontmost, focused window unreadable", editorPid,
       [&](auto& d) { d.elements[app].erase("AXFocusedWindow"); }, true},
      {"frontmost, focused window of another type", editorPid,
       [&](auto& d) { d.elements[app]["AXFocusedWindow"] = "w"; }, true},
      {"frontmost, focused window read fails", editorPid,
       [](auto& d) {
         d.focusWindow(43);
         d.failCall("accessibility.copyElement(AXFocusedWindow)");
       },
       true},
      {"frontmost, no Accessibility match", editorPid,
       [&](auto& d) { d.elements[app]["AXWindows"] = std::vector<AxRef>{}; }, true},
      {"frontmost, not trusted", editorPid, [](auto& d) { d.permissions.accessibility = false; },
       true},
      {"background, its focused window", 999, [](auto& d) { d.focusWindow(42); }, false},
      {"no frontmost application", std::nullopt, [](auto& d) { d.focusWindow(42); }, false},
      {"background, not trusted", 999, [](auto& d) { d.permissions.accessibility = false; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    desktop.clearFailures();
    desktop.permissions.accessibility = true;
    addEditorWindow(43, "Other", {0, 0, 300, 300});
    addEditorWindow(42);
    const auto id = identity();
    c.change(desktop);
    const auto entries = desktop.windowServer().windowIncluding(42);
    const auto row = observeQuartzWindowRow(desktop, entries->front(), id, c.frontPid);
    ASSERT_TRUE(row);
    EXPECT_EQ((*row)["focused"], c.focused);
    desktop.closeWindow(42);
    desktop.closeWindow(43);
  }
}

TEST_F(WindowRowTest, TheRowCostsTheReadsItNeedsAndNoMore) {
  addEditorWindow(42);
  desktop.focusWindow(42);
  desktop.calls.clear();
  ASSERT_TRUE(rowOf(42, editorPid));
  const auto calls = desktop.callLog();
  // windowIncluding and the identity's own calls come first; the row starts at the lookup.
  const auto start = std::find(calls.begin(), calls.end(), "workspace.runningApplication(100)");
  ASSERT_NE(start, calls.end());
  std::vector<std::string> row(start, calls.end());
  std::erase(row, "accessibility.setMessagingTimeout");
  EXPECT_EQ(row, (std::vector<std::string>{
                     // One lookup: it also tells whether this is the host application.
                     "workspace.runningApplication(100)",
                     "accessibility.isProcessTrusted",
                     "accessibility.createApplication(100)",
                     "accessibility.copyElements(AXWindows)",
                     "accessibility.copyPoint(AXPosition)",
                     "accessibility.copySize(AXSize)",
                     "accessibility.copyString(AXTitle)",
                     "accessibility.copyBool(AXMinimized)",
                     "accessibility.copyBool(AXEnabled)",
                     "accessibility.copyElement(AXFocusedWindow)",
                 }));
  // A timeout before each of the seven reads.
  EXPECT_EQ(desktop.callCount("accessibility.setMessagingTimeout"), 7u);
  for (const auto& record : desktop.messagingTimeouts) EXPECT_EQ(record.seconds, 0.25);
}

}  // namespace
}  // namespace velmora
