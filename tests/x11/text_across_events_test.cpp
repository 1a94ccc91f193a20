// Text split over several "text" events of one request, some of them needing spare key codes,
// typed by the built helper into a fresh Xlib client under several layouts: every character
// arrives, in order. Xlib reads the keymap only when it decodes its first key and hears of
// changes only from then on, so a key code borrowed while the client is still decoding the first
// keys of a request is one it never learns of.
#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/fixture_reports.h"
#include "support/x_session.h"
#include "x11/helper_client.h"

namespace velmora::x11test {
namespace {

using nlohmann::json;
using testing::reportsUntil;
using testing::typedTextOf;
using testing::XSession;

// Characters the layout has, then ones only a spare key code carries (under ru, every Latin
// letter too), in separate events.
const std::vector<std::vector<std::string>> sequences = {
    {"ab", "éè", "\U0001F600", "cd"},
    {"q", "Ж", "ü", "中", "ß", "Ω", "z"},
    {"1", "ñ€", "\U0001F600☃", "a", "ç", "ا"},
};

class TextAcrossEvents : public ::testing::TestWithParam<const char*> {
 protected:
  XSession session_;
};

TEST_P(TextAcrossEvents, EveryCharacterOfEveryEventArrives) {
  ASSERT_TRUE(
      session_.run({"/usr/bin/setxkbmap", "-display", session_.display(), "-layout", GetParam()}));
  // Twice each: the first keys a client decodes are what the race is about, so every round has a
  // client and a helper (whose end gives the key codes back) of its own.
  for (int round = 0; round < 2; ++round) {
    for (const auto& texts : sequences) {
      json events = json::array();
      std::string expected;
      for (const auto& text : texts) {
        events.push_back({{"kind", "text"}, {"text", text}});
        expected += text;
      }
      SCOPED_TRACE(expected);
      auto& client = session_.startClient({VELMORA_XLIB_KEYS_PATH, "--title", "Keys", "--geometry",
                                           "400x300+100+100", "--slow", "20"});
      Helper helper;
      helper.process().readLine();  // the ready packet
      const json row = focusedRow(helper, session_, client);
      ASSERT_TRUE(helper.call("input", {{"expected", row}, {"events", events}}).is_object())
          << helper.last;
      const auto lines = reportsUntil(
          client, [&](const auto& l) { return typedTextOf(l).size() >= expected.size(); },
          std::chrono::seconds(2));
      EXPECT_EQ(typedTextOf(lines), expected);
      helper.process().closeInput();
      EXPECT_EQ(helper.process().wait(std::chrono::seconds(10)).status, 0);
      ::kill(client.pid(), SIGTERM);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, TextAcrossEvents, ::testing::Values("us", "de", "ru"));

}  // namespace
}  // namespace velmora::x11test
