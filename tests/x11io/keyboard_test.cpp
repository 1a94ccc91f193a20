#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <array>
#include <string>
#include <thread>
#include <vector>

#include "platform/utf8.h"
#include "platform/x11/input/xkb_keyboard.h"
#include "support/core_keymap.h"
#include "x11io/probe_window.h"
#include "x11io/x11io_fixture.h"

namespace velmora::x11io_test {
namespace {

using testing::CoreKeymap;
using testing::coreKeymap;
using x11::XkbKeyboard;

std::string utf8(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) platform::appendUtf8(out, c);
  return out;
}

std::size_t keyPresses(const std::vector<ReceivedEvent>& events) {
  std::size_t n = 0;
  for (const auto& e : events) n += e.kind == ReceivedEvent::keyPress ? 1U : 0U;
  return n;
}

class LayoutTest : public X11IoTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    X11IoTest::SetUp();
    ASSERT_TRUE(session->run({"setxkbmap", "-display", session->display(), "-layout", GetParam()}));
    probe_ = std::make_unique<ProbeWindow>(
        session->display(), ProbeOptions{.x = 300, .y = 200, .width = 200, .height = 100});
    ASSERT_TRUE(probe_->ok());
    probe_->takeFocus();
    keyboard_ = XkbKeyboard::create(engine, screen->root);
    ASSERT_NE(keyboard_, nullptr);
    ASSERT_TRUE(keyboard_->begin());
  }
  void TearDown() override {
    keyboard_.reset();
    probe_.reset();
    drainEngineEvents();
    if (session && session->ok())
      session->run({"setxkbmap", "-display", session->display(), "-layout", "us"});
  }

  // Types `text`, one grapheme cluster per call as the helper does, and reads it back.
  std::string typeAndRead(const std::vector<std::u16string>& clusters,
                          std::size_t expectedPresses) {
    probe_->clear();
    for (const auto& cluster : clusters) {
      EXPECT_EQ(keyboard_->typeCharacter(cluster), std::nullopt);
    }
    keyboard_->sync();
    probe_->waitUntil([&](const auto& ev) { return keyPresses(ev) >= expectedPresses; });
    keyboard_->finish();
    probe_->drain(std::chrono::milliseconds(30));
    return probe_->typedText();
  }

  std::unique_ptr<ProbeWindow> probe_;
  std::unique_ptr<XkbKeyboard> keyboard_;
};

TEST_P(LayoutTest, ShiftAndAGiveCapitalA) {
  probe_->clear();
  ASSERT_EQ(keyboard_->key("shift", true), std::nullopt);
  ASSERT_EQ(keyboard_->key("a", true), std::nullopt);
  ASSERT_EQ(keyboard_->key("a", false), std::nullopt);
  ASSERT_EQ(keyboard_->key("shift", false), std::nullopt);
  keyboard_->sync();
  ASSERT_TRUE(probe_->waitUntil([](const auto& ev) { return keyPresses(ev) >= 2; }));
  EXPECT_EQ(probe_->typedText(), "A");
  // The modifier arrives as a real key press, so the letter carries the Shift bit.
  bool sawShiftedA = false;
  for (const auto& e : probe_->events()) {
    if (e.kind == ReceivedEvent::keyPress && e.text == "A") sawShiftedA = (e.state & 1U) != 0;
  }
  EXPECT_TRUE(sawShiftedA);
}

TEST_P(LayoutTest, TypedTextArrivesExactly) {
  // Layout characters at every level, characters only some layouts have, a decomposed accent,
  // an emoji and characters no Latin layout has.
  const std::vector<std::u16string> clusters = {
      u"H",       u"e",          u"l",  u"l", u"o", u" ", u"é", u"ß", u"@", u"/",
      u"e\u0301", u"\U0001F600", u"Ж",  u"∑", u"€", u"¿", u"ü", u"ç", u"^", u"~",
      u"`",       u"|",          u"\\", u"{", u"}", u"<", u"z", u"y", u"q", u"w",
      u"1",       u"2",          u"0",  u"!", u"?", u"§", u"ñ", u"Ω", u"ا", u"中"};
  std::u32string expected32 = U"Hello éß@/e\u0301\U0001F600Ж∑€¿üç^~`|\\{}<zyqw120!?§ñΩا中";
  std::size_t presses = 0;
  for (const auto& c : clusters) {
    for (char16_t u : c) presses += (u >= 0xDC00 && u <= 0xDFFF) ? 0U : 1U;
  }
  EXPECT_EQ(typeAndRead(clusters, presses), utf8(expected32));
}

TEST_P(LayoutTest, SpareKeycodesAreRestoredOnceIdle) {
  keyboard_.reset();
  x11::XkbKeyboardOptions options;
  options.restoreAfter = std::chrono::milliseconds(300);
  keyboard_ = XkbKeyboard::create(engine, screen->root, options);
  ASSERT_NE(keyboard_, nullptr);
  const std::size_t spare = keyboard_->spareKeycodeCount();
  ASSERT_GT(spare, 0U);
  auto freeKeycodes = [&] {
    auto fresh = XkbKeyboard::create(engine, screen->root);
    return fresh ? fresh->spareKeycodeCount() : 0U;
  };
  ASSERT_TRUE(keyboard_->begin());
  EXPECT_EQ(typeAndRead({u"Ж", u"\U0001F600", u"∑"}, 3), "Ж\U0001F600∑");
  // Just used: a client may still be decoding them, so they stay.
  EXPECT_LT(freeKeycodes(), spare);
  std::this_thread::sleep_for(std::chrono::milliseconds(350));
  ASSERT_TRUE(keyboard_->begin());
  EXPECT_EQ(freeKeycodes(), spare);
  // And the keyboard's own end restores at once whatever is left.
  typeAndRead({u"Ж"}, 1);
  EXPECT_LT(freeKeycodes(), spare);
  keyboard_.reset();
  EXPECT_EQ(freeKeycodes(), spare);
}

// A client that reads its events late still decodes every spare key right: nothing it has
// queued is remapped or restored under it.
TEST_P(LayoutTest, ALateReaderStillDecodesSpareKeys) {
  probe_->clear();
  const std::vector<std::u16string> clusters = {u"Ж", u"é", u"\U0001F600", u"Ω", u"ß", u"中"};
  for (const auto& cluster : clusters) ASSERT_EQ(keyboard_->typeCharacter(cluster), std::nullopt);
  keyboard_->finish();
  ASSERT_TRUE(keyboard_->begin());  // the next request, before the client has read anything
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(probe_->waitUntil([&](const auto& ev) { return keyPresses(ev) >= 6; }));
  probe_->drain(std::chrono::milliseconds(50));
  EXPECT_EQ(probe_->typedText(), "Жé\U0001F600Ωß中");
}

INSTANTIATE_TEST_SUITE_P(Layouts, LayoutTest, ::testing::Values("us", "de", "fr"));

using KeyboardTest = X11IoTest;

// Nothing asks after the request: the spare mappings are given back once idle all the same,
// except one that another client remapped meanwhile, which keeps that client's keysym.
TEST_F(KeyboardTest, SpareKeycodesAreGivenBackOnceIdleWithoutAnotherRequest) {
  xcb_connection_t* other = xcb_connect(session->display().c_str(), nullptr);
  ASSERT_EQ(xcb_connection_has_error(other), 0);
  const CoreKeymap before = coreKeymap(other);
  x11::XkbKeyboardOptions options;
  options.restoreAfter = std::chrono::milliseconds(300);
  auto keyboard = XkbKeyboard::create(engine, screen->root, options);
  ASSERT_NE(keyboard, nullptr);
  ASSERT_TRUE(keyboard->begin());
  for (const char16_t* c : {u"Ж", u"中", u"Ω", u"ا"}) {
    ASSERT_EQ(keyboard->typeCharacter(c), std::nullopt);
  }
  keyboard->finish();
  keyboard->sync();

  CoreKeymap during = coreKeymap(other);
  std::vector<xcb_keycode_t> borrowed;
  for (unsigned kc = 8; kc <= 255; ++kc) {
    if (before.empty(kc) && !during.empty(kc)) borrowed.push_back(static_cast<xcb_keycode_t>(kc));
  }
  ASSERT_GE(borrowed.size(), 2U);
  const std::array<xcb_keysym_t, 1> theirs{0xffca};  // F13
  xcb_change_keyboard_mapping(other, 1, borrowed[0], 1, theirs.data());
  during = coreKeymap(other);

  std::this_thread::sleep_for(std::chrono::milliseconds(450));
  CoreKeymap expected = before;
  for (std::uint8_t j = 0; j < before.width; ++j) {
    expected.syms[(borrowed[0] - 8U) * before.width + j] =
        during.syms[(borrowed[0] - 8U) * during.width + j];
  }
  EXPECT_EQ(during.syms[(borrowed[0] - 8U) * during.width], 0xffcaU);
  EXPECT_TRUE(coreKeymap(other) == expected);

  // Its end has nothing left to give back, and leaves the remapped key code alone too.
  keyboard.reset();
  EXPECT_TRUE(coreKeymap(other) == expected);
  const std::array<xcb_keysym_t, 1> none{0};
  xcb_change_keyboard_mapping(other, 1, borrowed[0], 1, none.data());
  EXPECT_TRUE(coreKeymap(other) == before);
  xcb_disconnect(other);
  drainEngineEvents();
}

TEST_F(KeyboardTest, RefusesUnknownNamesAndBrokenUnits) {
  auto keyboard = XkbKeyboard::create(engine, screen->root);
  ASSERT_NE(keyboard, nullptr);
  EXPECT_EQ(keyboard->key("F13", true), x11::KeyboardFailure::unknownKeyName);
  EXPECT_EQ(keyboard->key("A", true), x11::KeyboardFailure::unknownKeyName);
  const char16_t lone[] = {0xD83D};
  EXPECT_EQ(keyboard->typeCharacter(std::u16string_view(lone, 1)),
            x11::KeyboardFailure::notTypable);
  const char16_t reversed[] = {0xDE00, 0xD83D};
  EXPECT_EQ(keyboard->typeCharacter(std::u16string_view(reversed, 2)),
            x11::KeyboardFailure::notTypable);
}

TEST_F(KeyboardTest, HeldKeysAreReleasedAtTheEndOfTheRequest) {
  ProbeWindow probe(session->display(), {.x = 300, .y = 200, .width = 200, .height = 100});
  ASSERT_TRUE(probe.ok());
  probe.takeFocus();
  auto keyboard = XkbKeyboard::create(engine, screen->root);
  ASSERT_NE(keyboard, nullptr);
  ASSERT_EQ(keyboard->key("shift", true), std::nullopt);
  ASSERT_EQ(keyboard->key("control", true), std::nullopt);
  keyboard->finish();
  keyboard->sync();
  ASSERT_TRUE(probe.waitUntil([](const auto& ev) {
    std::size_t releases = 0;
    for (const auto& e : ev) releases += e.kind == ReceivedEvent::keyRelease ? 1U : 0U;
    return releases >= 2;
  }));
}

}  // namespace
}  // namespace velmora::x11io_test
