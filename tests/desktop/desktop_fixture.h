// A scripted desktop set up as the desktop tests start from: Accessibility granted, the helper
// running as an ordinary user under parent pid 1, the policy tables installed.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

#include "core/globals.h"
#include "core/helper_error.h"
#include "core/identity.h"
#include "support/scripted_desktop.h"

namespace velmora {

inline constexpr std::int32_t helperParentPid = 1;
inline constexpr std::int32_t editorPid = 100;

class DesktopTest : public ::testing::Test {
 protected:
  DesktopTest() {
    installGlobals(helperParentPid);
    desktop.parentPid = helperParentPid;
    desktop.permissions.accessibility = true;
    desktop.addApp(editorPid, {.bundleIdentifier = "com.example.editor",
                               .localizedName = "Editor",
                               .launchDate = 1700000000.25});
  }

  // A normal window of the editor, in front of all others.
  testing::AxRef addEditorWindow(std::uint32_t number, const std::string& title = "Draft",
                                 platform::Rect bounds = {100, 100, 800, 600}) {
    return desktop.addWindow(
        {.number = number, .pid = editorPid, .title = title, .bounds = bounds});
  }

  nlohmann::json identity() { return *inspectIdentity(desktop); }

  testing::ScriptedDesktop desktop;
};

inline void PrintTo(HelperError error, std::ostream* out) { *out << wireCode(error); }

// The HelperError a call raises; a test failure when it raises none or something else.
inline std::optional<HelperError> errorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (HelperError error) {
    return error;
  } catch (...) {
    ADD_FAILURE() << "raised something other than a HelperError";
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace velmora
