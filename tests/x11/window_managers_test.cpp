// The built helper, as an unprivileged user, under each window manager it is tried against (and
// none), one private Xvfb each: the same fixture window listed once with its owner and its
// bounds, focused, typed into and captured, whatever the manager does with frames and focus.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "capture/decoded_png.h"
#include "support/fixture_reports.h"
#include "support/x_session.h"
#include "x11/helper_client.h"

namespace velmora::x11test {
namespace {

using nlohmann::json;
using testing::eventually;
using testing::FixtureClient;
using testing::WindowManager;
using testing::XSession;

struct ManagerCase {
  WindowManager manager;
  // Also a modal dialog, transient for the fixture window: listed and focused like any window.
  bool modalDialog;
};

void PrintTo(const ManagerCase& c, std::ostream* out) {
  *out << testing::nameOf(c.manager) << (c.modalDialog ? ", with a modal dialog" : "");
}

std::vector<json> rowsOwnedBy(const json& rows, int pid) {
  std::vector<json> owned;
  for (const auto& row : rows) {
    if (row["processId"] == pid) owned.push_back(row);
  }
  return owned;
}

std::string hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", value);
  return text;
}

class HelperUnderWindowManager : public ::testing::TestWithParam<ManagerCase> {
 protected:
  HelperUnderWindowManager() : session_(XSession::Options{.manager = GetParam().manager}) {
    helper_.process().readLine();  // the ready packet
  }

  json list() { return helper_.call("list", {{"limit", 256}}); }
  struct Listing {
    json rows;
    std::vector<std::int32_t> client;  // the window's own rectangle as the server has it
  };
  // The listing once it holds the window, taken while the window stays put (a tiling manager
  // moves it again as others appear); the last one when it never holds it.
  Listing listingWith(const FixtureClient& fixture) {
    Listing listing;
    eventually([&] {
      const auto before = session_.clientGeometry(fixture.window);
      listing.rows = list();
      const auto after = session_.clientGeometry(fixture.window);
      listing.client = after.value_or(std::vector<std::int32_t>{});
      return rowFor(listing.rows, fixture.window).is_object() && after && before == after;
    });
    return listing;
  }
  // Where the server's focus is, for the messages of failed checks.
  std::string focusState() {
    xcb_connection_t* c = session_.connection();
    auto* focus = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
    std::string state = "input focus " + (focus ? hex(focus->focus) : std::string("?"));
    std::free(focus);
    const auto active = session_.activeWindow();
    return state + ", _NET_ACTIVE_WINDOW " + (active ? hex(*active) : std::string("unset"));
  }

  XSession session_;
  Helper helper_;
};

TEST_P(HelperUnderWindowManager, ListsFocusesTypesIntoAndCapturesAFixtureWindow) {
  constexpr std::uint32_t fill = 0x2a7f3c;
  auto& fixture = session_.startFixture(
      {"--title", "Target", "--fill", "2a7f3c", "--geometry", "300x200+100+100"});
  // Mapped after it, so the managers that focus new windows have the focus elsewhere.
  auto& other = session_.startFixture({"--title", "Other", "--geometry", "300x200+600+350"});
  // Both managed first: a manager that focuses a new window does it as it takes the window on,
  // which under load could otherwise come after the focus below.
  listingWith(other);

  const auto listing = listingWith(fixture);
  json rows = listing.rows;
  ASSERT_TRUE(rows.is_array()) << helper_.last;
  if (const auto manager = session_.windowManagerPid()) {
    EXPECT_TRUE(rowsOwnedBy(rows, *manager).empty()) << "the manager's own windows: " << rows;
  }
  const auto owned = rowsOwnedBy(rows, fixture.pid());
  ASSERT_EQ(owned.size(), 1u) << rows;
  const json row = owned[0];
  EXPECT_EQ(row["windowId"], std::to_string(fixture.window));
  // The bounds hold the client's own rectangle, as the server has it.
  const auto& client = listing.client;
  ASSERT_EQ(client.size(), 4u);
  const auto& bounds = row["bounds"];
  const int left = bounds["left"], top = bounds["top"], width = bounds["width"],
            height = bounds["height"];
  EXPECT_LE(left, client[0]) << row;
  EXPECT_LE(top, client[1]) << row;
  EXPECT_GE(left + width, client[0] + client[2]) << row;
  EXPECT_GE(top + height, client[1] + client[3]) << row;

  EXPECT_EQ(helper_.call("focus", {{"expected", row}}), true)
      << helper_.last << "; " << focusState();
  const std::string text = "Typed 42, ok!";
  if (helper_.call("input", {{"expected", row}, {"events", {{{"kind", "text"}, {"text", text}}}}})
          .is_object()) {
    const auto lines = reportsUntil(
        fixture, [&](const auto& l) { return testing::typedTextOf(l).size() >= text.size(); });
    EXPECT_EQ(testing::typedTextOf(lines), text) << ::testing::PrintToString(lines);
  } else {
    ADD_FAILURE() << "input refused: " << helper_.last << "; " << focusState();
  }

  const auto shot = helper_.call("capture", {{"expected", row}});
  if (shot.is_object()) {
    const auto image = decodedOf(shot);
    EXPECT_EQ(image.width, static_cast<std::uint32_t>(width));
    EXPECT_EQ(image.height, static_cast<std::uint32_t>(height));
    if (image.width == static_cast<std::uint32_t>(width) &&
        image.height == static_cast<std::uint32_t>(height)) {
      EXPECT_EQ(hex(pixelAt(image, width / 2, height / 2)), hex(fill));
    }
  } else {
    ADD_FAILURE() << "capture refused: " << helper_.last;
  }

  if (!GetParam().modalDialog) return;
  auto& dialog = session_.startFixture({"--title", "Dialog", "--type", "dialog", "--state", "modal",
                                        "--transient-for", std::to_string(fixture.window),
                                        "--geometry", "200x120+150+150"});
  rows = listingWith(dialog).rows;
  const auto dialogRows = rowsOwnedBy(rows, dialog.pid());
  ASSERT_EQ(dialogRows.size(), 1u) << rows;
  EXPECT_EQ(dialogRows[0]["windowId"], std::to_string(dialog.window));
  // From another window back to the dialog.
  const auto otherRow = rowFor(rows, other.window);
  ASSERT_TRUE(otherRow.is_object()) << rows;
  EXPECT_EQ(helper_.call("focus", {{"expected", otherRow}}), true)
      << helper_.last << "; " << focusState();
  EXPECT_EQ(helper_.call("focus", {{"expected", dialogRows[0]}}), true)
      << helper_.last << "; " << focusState();
}

INSTANTIATE_TEST_SUITE_P(Managers, HelperUnderWindowManager,
                         ::testing::Values(ManagerCase{WindowManager::openbox, true},
                                           ManagerCase{WindowManager::fluxbox, false},
                                           ManagerCase{WindowManager::icewm, false},
                                           ManagerCase{WindowManager::i3, true},
                                           ManagerCase{WindowManager::xfwm4, false},
                                           ManagerCase{WindowManager::twm, false},
                                           ManagerCase{WindowManager::dwm, false},
                                           ManagerCase{WindowManager::none, false}),
                         [](const auto& info) { return testing::nameOf(info.param.manager); });

}  // namespace
}  // namespace velmora::x11test
