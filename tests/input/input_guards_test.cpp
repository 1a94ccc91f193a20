// The guards refuse input that could land in a password field, a system dialog or the host.
#include "input/input_guards.h"

#include <gtest/gtest.h>

#include <functional>

#include "input/input_fixture.h"

namespace velmora::input_test {
namespace {

using platform::WindowEntry;
using testing::AxRef;
using testing::ScriptedDesktop;

constexpr std::int32_t appPid = 300;

WindowEntry window(std::int32_t owner, std::int64_t layer, platform::Rect bounds) {
  WindowEntry entry;
  entry.number = static_cast<std::uint32_t>(owner * 10 + layer + 1000);
  entry.ownerPid = owner;
  entry.layer = layer;
  entry.bounds = bounds;
  return entry;
}

platform::RunningApplication app(std::optional<std::string> bundleId, bool classified = false) {
  platform::RunningApplication running;
  running.bundleIdentifier = std::move(bundleId);
  running.classifiedProtected = classified;
  return running;
}

void focusField(ScriptedDesktop& desktop, std::int32_t pid, const std::string& subrole) {
  desktop.elements[AxRef::application(pid)]["AXFocusedUIElement"] = AxRef{pid, "field"};
  desktop.elements[AxRef{pid, "field"}]["AXSubrole"] = subrole;
}

struct OnTopCase {
  const char* label;
  std::vector<WindowEntry> windows;
  bool expected;
};

TEST(OrvaneWindowOnTop, TheTopmostRelevantWindowAtThePointDecides) {
  installGlobals(hostPid);
  const platform::Rect whole{0, 0, 100, 100};
  auto withoutOwner = window(appPid, 0, whole);
  withoutOwner.ownerPid.reset();
  auto withoutLayer = window(hostPid, 0, whole);
  withoutLayer.layer.reset();
  const OnTopCase cases[] = {
      {"the host's normal window alone", {window(hostPid, 0, whole)}, true},
      {"another window above the host's",
       {window(appPid, 0, whole), window(hostPid, 0, whole)},
       false},
      {"the host's modal panel", {window(hostPid, 8, whole)}, true},
      {"a host palette above another window",
       {window(hostPid, 3, whole), window(appPid, 0, whole)},
       false},
      {"a host palette above the host's window",
       {window(hostPid, 3, whole), window(hostPid, 0, whole)},
       true},
      {"the host above the modal-panel level", {window(hostPid, 20, whole)}, false},
      {"an overlay above the host's window",
       {window(appPid, 25, whole), window(hostPid, 0, whole)},
       true},
      {"a desktop element of the host", {window(hostPid, -1, whole)}, false},
      {"a window without owner above the host's", {withoutOwner, window(hostPid, 0, whole)}, true},
      {"a window without layer", {withoutLayer}, false},
      {"the point on the host window's far edge", {window(hostPid, 0, {0, 0, 10, 10})}, false},
      {"the host elsewhere", {window(hostPid, 0, {60, 60, 10, 10})}, false},
      {"no window at all", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScriptedDesktop desktop;
    desktop.windows = c.windows;
    EXPECT_EQ(orvaneWindowOnTop(desktop, 10, 10), c.expected);
  }
  ScriptedDesktop byBundle;
  byBundle.apps[appPid] = app(std::string(builtInOrvaneBundleId()));
  byBundle.windows = {window(appPid, 0, whole)};
  EXPECT_TRUE(orvaneWindowOnTop(byBundle, 10, 10));
  byBundle.windowListFails = true;
  EXPECT_FALSE(orvaneWindowOnTop(byBundle, 10, 10));
}

TEST(CheckNotSecureField, OnlyAPositiveAnswerRefuses) {
  const std::tuple<const char*, std::function<void(ScriptedDesktop&)>, std::optional<std::int32_t>,
                   bool>
      cases[] = {
          {"secure input with no pid known", [](auto& d) { d.secureEventInput = true; },
           std::nullopt, true},
          {"a secure text field", [](auto& d) { focusField(d, appPid, "AXSecureTextField"); },
           appPid, true},
          {"a search field", [](auto& d) { focusField(d, appPid, "AXSearchField"); }, appPid,
           false},
          {"a plain field",
           [](auto& d) {
             d.elements[AxRef::application(appPid)]["AXFocusedUIElement"] = AxRef{appPid, "f"};
           },
           appPid, false},
          {"an application that does not answer",
           [](auto& d) {
             focusField(d, appPid, "AXSecureTextField");
             d.messagingTimeoutFails = true;
           },
           appPid, false},
          {"a pid of 0", [](auto& d) { focusField(d, 0, "AXSecureTextField"); }, 0, false},
      };
  for (const auto& [label, arrange, pid, refused] : cases) {
    SCOPED_TRACE(label);
    ScriptedDesktop desktop;
    arrange(desktop);
    try {
      checkNotSecureField(desktop, pid);
      EXPECT_FALSE(refused);
    } catch (HelperError error) {
      EXPECT_TRUE(refused);
      EXPECT_EQ(error, HelperError::secureInputActive);
    }
  }
}

struct GuardCase {
  const char* label;
  std::function<void(ScriptedDesktop&)> arrange;
  std::vector<json> events;
  std::optional<HelperError> expected;
};

class InputGuardsTest : public InputFixture {};

TEST_F(InputGuardsTest, RefusalsBeforeAnEvent) {
  const platform::Rect whole{0, 0, 100, 100};
  const auto frontApp = [](std::optional<std::string> bundle, bool classified = false) {
    return [=](ScriptedDesktop& d) {
      d.apps[appPid] = app(bundle, classified);
      d.frontmostPid = appPid;
    };
  };
  const json click = {move(10, 10), button("primary", true), button("primary", false)};
  const GuardCase cases[] = {
      {"secure input",
       [](auto& d) { d.secureEventInput = true; },
       {move(10, 10)},
       HelperError::secureInputActive},
      {"a secure field in front",
       [&](auto& d) {
         frontApp("com.example.mail")(d);
         focusField(d, appPid, "AXSecureTextField");
       },
       {move(10, 10)},
       HelperError::secureInputActive},
      {"the login window in front",
       frontApp("com.apple.loginwindow"),
       {move(10, 10)},
       HelperError::secureInputActive},
      {"the security agent in front", frontApp("com.apple.SecurityAgent"), click,
       HelperError::secureInputActive},
      {"a classified lock screen in front",
       frontApp(std::nullopt, true),
       {scroll(0, 120)},
       HelperError::secureInputActive},
      {"an ordinary application in front", frontApp("com.example.mail"), click, std::nullopt},
      {"the host in front, a key",
       [](auto& d) { d.frontmostPid = hostPid; },
       {key("a", true), key("a", false)},
       HelperError::secureInputActive},
      {"the host in front by bundle, a key",
       frontApp(std::string(builtInOrvaneBundleId())),
       {key("a", true), key("a", false)},
       HelperError::secureInputActive},
      {"the host in front, text",
       [](auto& d) { d.frontmostPid = hostPid; },
       {text("hi")},
       HelperError::secureInputActive},
      {"the host in front, pointer input", [](auto& d) { d.frontmostPid = hostPid; }, click,
       std::nullopt},
      {"the host's window under a move",
       [=](auto& d) { d.windows = {window(hostPid, 0, whole)}; },
       {move(10, 10)},
       HelperError::secureInputActive},
      {"the host's window under the pointer for a press",
       [=](auto& d) {
         d.windows = {window(hostPid, 0, {40, 40, 20, 20})};
       },
       {button("primary", true), button("primary", false)},
       HelperError::secureInputActive},
      {"the host's window under the pointer for a scroll",
       [=](auto& d) {
         d.windows = {window(hostPid, 0, {40, 40, 20, 20})};
       },
       {scroll(0, 120)},
       HelperError::secureInputActive},
      {"the host's window elsewhere",
       [=](auto& d) {
         d.windows = {window(hostPid, 0, {60, 60, 20, 20})};
       },
       {move(10, 10), scroll(0, 120)},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScriptedDesktop fresh;
    fresh.permissions.accessibility = true;
    fresh.pointer = platform::Point{50, 50};
    c.arrange(fresh);
    std::optional<HelperError> outcome;
    try {
      injectInput(fresh, inBounds(json(c.events)), token);
    } catch (HelperError error) {
      outcome = error;
    }
    EXPECT_EQ(outcome, c.expected);
    if (c.expected) {
      EXPECT_TRUE(fresh.postedEvents.empty());
    }
  }
}

TEST_F(InputGuardsTest, GuardsRunAgainBeforeEveryEventAndAfterTheLast) {
  // Secure input comes on once the first character is typed.
  desktop.onCall = [&](const std::string& call) {
    if (call == "eventSource.post(typedText)") desktop.secureEventInput = true;
  };
  EXPECT_EQ(failure(inBounds({key("shift", true), key("shift", false), text("abc")})),
            HelperError::secureInputActive);
  EXPECT_EQ(desktop.postedEvents.size(), 3u);

  // After the last event the answer is the guard's, although everything was posted.
  ScriptedDesktop after;
  after.permissions.accessibility = true;
  after.onCall = [&](const std::string& call) {
    if (call == "eventSource.post(keyUp)")
      after.frontmostPid = hostPid, after.secureEventInput = true;
  };
  try {
    injectInput(after, inBounds({key("a", true), key("a", false)}), token);
    ADD_FAILURE() << "succeeded";
  } catch (HelperError error) {
    EXPECT_EQ(error, HelperError::secureInputActive);
  }
  EXPECT_EQ(after.postedEvents.size(), 2u);

  // A cancelled request posts nothing at all.
  token.cancel();
  EXPECT_EQ(failure(inBounds({move(10, 10)})), HelperError::canceled);
  EXPECT_EQ(desktop.postedEvents.size(), 3u);
}

}  // namespace
}  // namespace velmora::input_test
