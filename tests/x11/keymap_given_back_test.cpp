// The key codes the built helper borrows for characters the layout lacks, given back when it
// ends, under the Cyrillic layout, where even Latin letters need them.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/x11/input/xkb_keyboard.h"
#include "support/core_keymap.h"
#include "support/fixture_reports.h"
#include "support/x_session.h"
#include "x11/helper_client.h"

namespace velmora::x11test {
namespace {

using nlohmann::json;
using testing::CoreKeymap;
using testing::coreKeymap;
using testing::eventually;
using testing::XSession;

constexpr xcb_keysym_t f13 = 0xffca;

// The key codes whose keysyms differ, for failure messages.
std::string differences(const CoreKeymap& a, const CoreKeymap& b) {
  if (a.width != b.width || a.syms.size() != b.syms.size()) return "the widths differ";
  std::string out;
  for (unsigned kc = 8; kc <= 255; ++kc) {
    for (unsigned j = 0; j < a.width; ++j) {
      if (a.at(kc, j) == b.at(kc, j)) continue;
      out += " keycode " + std::to_string(kc);
      break;
    }
  }
  return out;
}

void setKeysym(xcb_connection_t* c, unsigned keycode, xcb_keysym_t sym) {
  xcb_change_keyboard_mapping(c, 1, static_cast<xcb_keycode_t>(keycode), 1, &sym);
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

// Characters none of them in the Cyrillic layout, and no Latin letter; forty are more than
// every spare key code carries at once, so a helper typing them holds them all.
std::string textOutsideTheLayout(char32_t count = 40) {
  std::string text;
  for (char32_t c = 0x4E00; c < 0x4E00 + count; ++c) {
    text += static_cast<char>(0xE0 | (c >> 12));
    text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (c & 0x3F));
  }
  return text;
}

class KeymapGivenBack : public ::testing::Test {
 protected:
  json focusedRow(Helper& helper, testing::FixtureClient& fixture) {
    return x11test::focusedRow(helper, session_, fixture);
  }

  XSession session_;
};

TEST_F(KeymapGivenBack, EveryBorrowedKeycodeIsRestoredWhenTheHelperEnds) {
  ASSERT_TRUE(
      session_.run({"/usr/bin/setxkbmap", "-display", session_.display(), "-layout", "ru"}));
  auto& fixture = session_.startFixture({"--title", "Keys", "--geometry", "400x300+100+100"});
  xcb_connection_t* c = session_.connection();
  const CoreKeymap before = coreKeymap(c);
  ASSERT_GT(before.emptyCount(), 0U);

  struct Ending {
    const char* name;
    int signal;  // 0: the end of input
  };
  for (const Ending ending : {Ending{"end of input", 0}, Ending{"SIGTERM", SIGTERM}}) {
    SCOPED_TRACE(ending.name);
    unsigned taken = 0;  // the borrowed key code another program takes meanwhile
    CoreKeymap expected = before;
    {
      Helper helper;
      helper.process().readLine();  // the ready packet
      const json row = focusedRow(helper, fixture);
      ASSERT_TRUE(
          helper
              .call("input", {{"expected", row},
                              {"events", {{{"kind", "text"}, {"text", textOutsideTheLayout()}}}}})
              .is_object())
          << helper.last;
      ASSERT_EQ(coreKeymap(c).emptyCount(), 0U);
      for (unsigned kc = 8; kc <= 255 && taken == 0; ++kc) {
        if (before.empty(kc)) taken = kc;
      }
      setKeysym(c, taken, f13);
      const CoreKeymap remapped = coreKeymap(c);
      for (unsigned j = 0; j < before.width; ++j) {
        expected.syms[(taken - 8) * before.width + j] = remapped.at(taken, j);
      }

      if (ending.signal == 0) {
        helper.process().closeInput();
      } else {
        ::kill(helper.process().pid(), ending.signal);
      }
      const auto exit = helper.process().wait(std::chrono::seconds(5));
      EXPECT_EQ(exit.exited, ending.signal == 0);
      EXPECT_EQ(exit.status, ending.signal);
      const CoreKeymap after = coreKeymap(c);
      EXPECT_TRUE(after == expected) << differences(after, expected);
    }

    // The next helper finds the spare key codes free again, so the Latin letters the layout
    // lacks can be typed and pressed.
    Helper next;
    next.process().readLine();
    const json row = focusedRow(next, fixture);
    while (fixture.nextReport(std::chrono::milliseconds(100))) {
    }
    ASSERT_TRUE(next.call("input", {{"expected", row},
                                    {"events",
                                     {key("control", true),
                                      key("s", true),
                                      key("s", false),
                                      key("control", false),
                                      {{"kind", "text"}, {"text", "x"}}}}})
                    .is_object())
        << next.last;
    bool controlS = false;
    std::string typed;
    while (typed.find('x') == std::string::npos) {
      const auto line = fixture.nextReport();
      if (!line) break;
      if (line->rfind("key press ", 0) != 0) continue;
      if (line->find(" keysym=0x73 ") != std::string::npos &&
          (std::stoul(line->substr(line->find("state=0x") + 8), nullptr, 16) & 4U) != 0) {
        controlS = true;
      }
      typed += testing::keyReportText(*line);
    }
    EXPECT_TRUE(controlS);
    EXPECT_NE(typed.find('x'), std::string::npos) << typed;
    next.process().closeInput();
    EXPECT_EQ(next.process().wait(std::chrono::seconds(5)).status, 0);
    const CoreKeymap after = coreKeymap(c);
    EXPECT_TRUE(after == expected) << differences(after, expected);
    setKeysym(c, taken, 0);
    EXPECT_TRUE(coreKeymap(c) == before);
  }
}

// A helper killed outright gives nothing back; the next one gives back what it left borrowed,
// and leaves alone what a keyboard still running (another helper on the same server) borrowed.
TEST_F(KeymapGivenBack, WhatAKilledHelperLeftBorrowedTheNextGivesBack) {
  ASSERT_TRUE(
      session_.run({"/usr/bin/setxkbmap", "-display", session_.display(), "-layout", "ru"}));
  auto& fixture = session_.startFixture({"--title", "Keys", "--geometry", "400x300+100+100"});
  xcb_connection_t* c = session_.connection();
  const CoreKeymap before = coreKeymap(c);
  ASSERT_GT(before.emptyCount(), 2U);

  // Alive throughout, and never idle long enough to give back on its own what it borrows.
  xcb_connection_t* other = xcb_connect(session_.display().c_str(), nullptr);
  ASSERT_EQ(xcb_connection_has_error(other), 0);
  x11::XkbKeyboardOptions options;
  options.restoreAfter = std::chrono::minutes(10);
  auto running = x11::XkbKeyboard::create(other, session_.root(), options);
  ASSERT_NE(running, nullptr);
  ASSERT_TRUE(running->begin());
  ASSERT_EQ(running->typeCharacter(u"\u0F00"), std::nullopt);
  running->finish();
  ASSERT_TRUE(running->sync());
  const CoreKeymap withRunning = coreKeymap(c);
  ASSERT_LT(withRunning.emptyCount(), before.emptyCount());

  {
    // Killed in the middle of a text that takes every key code left, and more.
    Helper killed;
    killed.process().readLine();
    const json row = focusedRow(killed, fixture);
    killed.send("input", {{"expected", row},
                          {"events", {{{"kind", "text"}, {"text", textOutsideTheLayout(400)}}}}});
    ASSERT_TRUE(
        eventually([&] { return coreKeymap(c).emptyCount() == 0; }, std::chrono::seconds(20)));
    ::kill(killed.process().pid(), SIGKILL);
    EXPECT_FALSE(killed.process().wait(std::chrono::seconds(5)).exited);
  }
  ASSERT_EQ(coreKeymap(c).emptyCount(), 0U);

  Helper next;
  next.process().readLine();
  const json row = focusedRow(next, fixture);
  while (fixture.nextReport(std::chrono::milliseconds(200))) {
  }
  ASSERT_TRUE(next.call("input", {{"expected", row},
                                  {"events",
                                   {{{"kind", "text"}, {"text", "é"}},
                                    {{"kind", "text"}, {"text", "x"}},
                                    key("s", true),
                                    key("s", false)}}})
                  .is_object())
      << next.last;
  std::string typed;
  while (typed.size() < 4) {
    const auto line = fixture.nextReport();
    if (!line) break;
    if (line->rfind("key press ", 0) == 0) typed += testing::keyReportText(*line);
  }
  EXPECT_EQ(typed, "éxs");
  // The running keyboard's key code still carries what it put there.
  const CoreKeymap during = coreKeymap(c);
  for (unsigned kc = 8; kc <= 255; ++kc) {
    if (!before.empty(kc) || withRunning.empty(kc)) continue;
    for (unsigned j = 0; j < before.width; ++j) {
      EXPECT_EQ(during.at(kc, j), withRunning.at(kc, j)) << "keycode " << kc;
    }
  }
  next.process().closeInput();
  EXPECT_EQ(next.process().wait(std::chrono::seconds(5)).status, 0);
  // Everything the killed helper borrowed is free again; the running keyboard's is not.
  CoreKeymap after = coreKeymap(c);
  EXPECT_TRUE(after == withRunning) << differences(after, withRunning);

  running.reset();
  xcb_disconnect(other);
  after = coreKeymap(c);
  EXPECT_TRUE(after == before) << differences(after, before);
}

}  // namespace
}  // namespace velmora::x11test
