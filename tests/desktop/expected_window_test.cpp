#include "desktop/expected_window.h"

#include "desktop/window_listing.h"
#include "desktop_fixture.h"
#include "helper/dispatcher.h"

namespace velmora {
namespace {

using nlohmann::json;
using testing::ScriptedDesktop;

class ExpectedWindowTest : public DesktopTest {
 protected:
  ExpectedWindowTest() {
    addEditorWindow(42);
    desktop.frontmostPid = editorPid;
    desktop.focusWindow(42);
    RequestToken token;
    row = listWindows(desktop, 1, token).at(0);
  }
  std::optional<HelperError> observeError(const json& expected, bool exact = false,
                                          bool focused = false) {
    return errorOf([&] { observeExpectedWindow(desktop, expected, exact, focused); });
  }
  json row;
};

TEST_F(ExpectedWindowTest, ARowSentBackUnchangedGivesAnEqualRow) {
  EXPECT_EQ(observeExpectedWindow(desktop, row, true, true), row);
  // Fresh, not echoed: the title and focus describe the window now.
  desktop.retitle(42, "Renamed");
  desktop.frontmostPid = 9;
  const auto fresh = observeExpectedWindow(desktop, row, false, false);
  EXPECT_EQ(fresh["title"], "Editor \u2014 Renamed");
  EXPECT_EQ(fresh["focused"], false);
}

TEST_F(ExpectedWindowTest, OnlyTheCanonicalDecimalFormNamesAWindow) {
  struct Case {
    json windowId;
    bool valid;
  };
  const Case cases[] = {
      {"0", false},
      {"+42", false},
      {"042", false},
      {" 42", false},
      {"42 ", false},
      {"4294967296", false},
      {"", false},
      {"-42", false},
      {"4x", false},
      {"0x2A", false},
      {42, false},
      {nullptr, false},
      {"99999999999999999999", false},
      {"42", true},
      {"4294967295", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.windowId.dump());
    json expected = row;
    expected["windowId"] = c.windowId;
    const auto error = observeError(expected);
    // A well-formed number that names no window is a failure to match, not a bad request.
    if (c.valid) {
      EXPECT_NE(error, HelperError::invalidRequest);
    } else {
      EXPECT_EQ(error, HelperError::invalidRequest);
    }
  }
  json missing = row;
  missing.erase("windowId");
  EXPECT_EQ(observeError(missing), HelperError::invalidRequest);
  EXPECT_EQ(observeError(json::object()), HelperError::invalidRequest);
}

TEST_F(ExpectedWindowTest, TheOtherKeysMustHaveTheirTypes) {
  struct Case {
    const char* label;
    std::function<void(json&)> change;
  };
  const Case cases[] = {
      {"processId missing", [](json& e) { e.erase("processId"); }},
      {"processId as text", [](json& e) { e["processId"] = "100"; }},
      {"processId 2.5", [](json& e) { e["processId"] = 2.5; }},
      {"processStartTicks missing", [](json& e) { e.erase("processStartTicks"); }},
      {"processStartTicks a number", [](json& e) { e["processStartTicks"] = 1700000000250; }},
      {"identity missing", [](json& e) { e.erase("identity"); }},
      {"identity not an object", [](json& e) { e["identity"] = 501; }},
      {"identity uid missing", [](json& e) { e["identity"].erase("uid"); }},
      {"identity uid as text", [](json& e) { e["identity"]["uid"] = "501"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    json expected = row;
    c.change(expected);
    EXPECT_EQ(observeError(expected), HelperError::invalidRequest);
    // Malformed objects are refused before the desktop is asked anything.
    desktop.calls.clear();
    observeError(expected);
    EXPECT_FALSE(desktop.called("windowServer.windowIncluding"));
  }
}

TEST_F(ExpectedWindowTest, AWindowThatNoLongerMatchesFailsTheOperation) {
  struct Case {
    const char* label;
    std::function<void(ScriptedDesktop&, json&)> change;
    bool exact = false;
    bool focused = false;
  };
  const Case cases[] = {
      {"helper now root", [](auto& d, json&) { d.uid = 0; }},
      {"session of another user",
       [](auto& d, json&) { d.session = platform::SessionDictionary{.userId = 502}; }},
      {"expected uid of another user", [](auto&, json& e) { e["identity"]["uid"] = 502; }},
      {"window closed", [](auto& d, json&) { d.closeWindow(42); }},
      {"window list fails", [](auto& d, json&) { d.windowListFails = true; }},
      {"minimized", [](auto& d, json&) { d.minimize(42); }},
      {"moved to another layer", [](auto& d, json&) { d.windows.front().layer = 3; }},
      {"process restarted", [](auto& d, json&) { d.apps[editorPid].launchDate = 1700000100.0; }},
      {"another process id", [](auto&, json& e) { e["processId"] = 101; }},
      {"another start marker", [](auto&, json& e) { e["processStartTicks"] = "1700000000251"; }},
      {"disabled",
       [](auto& d, json&) {
         d.elements[{editorPid, "window 42"}]["AXEnabled"] = false;
       }},
      {"focus required, another application frontmost", [](auto& d, json&) { d.frontmostPid = 9; },
       false, true},
      {"focus required, another window focused",
       [](auto& d, json&) {
         d.addWindow({.number = 43, .pid = editorPid, .bounds = {0, 0, 50, 50}});
         d.focusWindow(43);
       },
       false, true},
      {"exact bounds required, moved by one point",
       [](auto& d, json&) {
         d.moveWindow(42, {101, 100, 800, 600});
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScriptedDesktop& d = desktop;
    json expected = row;
    c.change(d, expected);
    EXPECT_EQ(observeError(expected, c.exact, c.focused), HelperError::operationFailed);
    // And "observe" answers null for it.
    RequestToken token;
    EXPECT_EQ(runOperation(d, "observe", {{"expected", expected}}, token), nullptr);
  }
}

// A window server that answers the single-window query with whatever window comes first.
class CarelessWindowServer final : public platform::WindowServer {
 public:
  explicit CarelessWindowServer(platform::WindowServer& inner) : inner_(inner) {}
  std::optional<std::vector<platform::WindowEntry>> windowIncluding(std::uint32_t) override {
    return inner_.onScreenWindows();
  }
  std::optional<std::vector<platform::WindowEntry>> onScreenWindows() override {
    return inner_.onScreenWindows();
  }
  std::int64_t modalPanelWindowLevel() override { return inner_.modalPanelWindowLevel(); }
  std::optional<std::uint32_t> activeDisplayCount() override { return inner_.activeDisplayCount(); }
  std::optional<std::vector<std::uint32_t>> activeDisplayList(std::uint32_t n) override {
    return inner_.activeDisplayList(n);
  }
  std::uint32_t mainDisplayId() override { return inner_.mainDisplayId(); }
  platform::Rect displayBounds(std::uint32_t id) override { return inner_.displayBounds(id); }
  std::uint64_t displayPixelsWide(std::uint32_t id) override {
    return inner_.displayPixelsWide(id);
  }
  std::uint64_t displayPixelsHigh(std::uint32_t id) override {
    return inner_.displayPixelsHigh(id);
  }
  std::optional<platform::SessionDictionary> currentSessionDictionary() override {
    return inner_.currentSessionDictionary();
  }
  bool preflightScreenCaptureAccess() override { return inner_.preflightScreenCaptureAccess(); }

 private:
  platform::WindowServer& inner_;
};

class CarelessPlatform final : public platform::Platform {
 public:
  explicit CarelessPlatform(platform::Platform& inner)
      : inner_(inner), server_(inner.windowServer()) {}
  platform::Accessibility& accessibility() override { return inner_.accessibility(); }
  platform::WindowServer& windowServer() override { return server_; }
  platform::Workspace& workspace() override { return inner_.workspace(); }
  platform::FileSystem& fileSystem() override { return inner_.fileSystem(); }
  platform::ScreenCapture& screenCapture() override { return inner_.screenCapture(); }
  platform::EventPosting& eventPosting() override { return inner_.eventPosting(); }
  platform::ProcessInfo& process() override { return inner_.process(); }
  platform::Clock& clock() override { return inner_.clock(); }

 private:
  platform::Platform& inner_;
  CarelessWindowServer server_;
};

TEST_F(ExpectedWindowTest, AnotherWindowAnsweredInPlaceOfTheOneAskedForIsNotPassedOff) {
  // Window 43 of the same process lies in front at the same bounds: only its number differs.
  addEditorWindow(43);
  CarelessPlatform careless(desktop);
  EXPECT_EQ(errorOf([&] { observeExpectedWindow(careless, row, true, false); }),
            HelperError::operationFailed);
}

TEST_F(ExpectedWindowTest, WithoutExactBoundsAMovedWindowPassesWithItsNewBounds) {
  desktop.moveWindow(42, {101, 100, 800, 600});
  EXPECT_EQ(observeExpectedWindow(desktop, row, false, false)["bounds"]["left"], 101);
}

TEST_F(ExpectedWindowTest, ExactBoundsMissingOrMalformedIsABadRequestFoundOnlyAfterTheWindow) {
  for (const json& bounds : {json(), json("100,100"), json{{"left", 100}, {"top", 100}},
                             json{{"left", 100}, {"top", 100}, {"width", 0}, {"height", 600}}}) {
    SCOPED_TRACE(bounds.dump());
    json expected = row;
    if (bounds.is_null()) {
      expected.erase("bounds");
    } else {
      expected["bounds"] = bounds;
    }
    desktop.calls.clear();
    EXPECT_EQ(observeError(expected, true), HelperError::invalidRequest);
    EXPECT_TRUE(desktop.called("windowServer.windowIncluding(42)"));
    EXPECT_NO_THROW(observeExpectedWindow(desktop, expected, false, false));
  }
  // The window is checked first: a vanished window is the failure, whatever the bounds.
  json expected = row;
  expected.erase("bounds");
  desktop.closeWindow(42);
  EXPECT_EQ(observeError(expected, true), HelperError::operationFailed);
}

TEST_F(ExpectedWindowTest, TheDispatcherRefusesAMissingExpectedObjectAndOtherwiseAnswersNull) {
  RequestToken token;
  EXPECT_EQ(errorOf([&] { runOperation(desktop, "observe", json::object(), token); }),
            HelperError::invalidRequest);
  json malformed = row;
  malformed.erase("processId");
  EXPECT_EQ(runOperation(desktop, "observe", {{"expected", malformed}}, token), nullptr);
  EXPECT_EQ(runOperation(desktop, "observe", {{"expected", row}}, token), row);
}

}  // namespace
}  // namespace velmora
