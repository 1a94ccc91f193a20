#include "platform/x11/input/secure_input_probe.h"

#include <gtest/gtest.h>

#include "x11io/probe_window.h"
#include "x11io/x11io_fixture.h"

namespace velmora::x11io_test {
namespace {

using x11::SecureInputFacts;
using x11::X11SecureInputProbe;

using SecureInputProbeTest = X11IoTest;

std::size_t focusEvents(const std::vector<ReceivedEvent>& events) {
  std::size_t n = 0;
  for (const auto& e : events) {
    n += (e.kind == ReceivedEvent::focusIn || e.kind == ReceivedEvent::focusOut) ? 1U : 0U;
  }
  return n;
}

TEST_F(SecureInputProbeTest, SeesAnotherClientsGrabWithoutMovingFocus) {
  ProbeWindow focused(session->display(), {.x = 50, .y = 50, .width = 200, .height = 100});
  ASSERT_TRUE(focused.ok());
  focused.takeFocus();
  X11SecureInputProbe probe(engine, screen);

  auto idle = probe.probe();
  ASSERT_TRUE(idle.has_value());
  EXPECT_FALSE(idle->keyboardGrabbed);
  EXPECT_FALSE(idle->pointerGrabbed);
  EXPECT_FALSE(idle->screenSaverOn);
  EXPECT_EQ(idle->focus, focused.window());

  {
    // A prompter-like client: mapped and holding the keyboard.
    ProbeWindow prompter(session->display(), {.x = 300, .y = 50, .width = 200, .height = 100});
    ASSERT_TRUE(prompter.ok());
    ASSERT_TRUE(prompter.grabKeyboard());
    focused.drain();
    focused.clear();
    auto held = probe.probe();
    ASSERT_TRUE(held.has_value());
    EXPECT_TRUE(held->keyboardGrabbed);
    EXPECT_TRUE(x11::secureInputActive(*held, /*protectedWindowMapped=*/true, false));
    // Probing twice more changes nobody's focus and leaves the grab where it was.
    ASSERT_TRUE(probe.probe().has_value());
    focused.drain();
    EXPECT_EQ(focusEvents(focused.events()), 0U);
    prompter.ungrab();
  }

  {
    // An ordinary pop-up menu: override-redirect, grabbing pointer and keyboard.
    ProbeWindow menu(session->display(),
                     {.x = 60, .y = 60, .width = 80, .height = 120, .overrideRedirect = true});
    ASSERT_TRUE(menu.ok());
    ASSERT_TRUE(menu.grabPointer());
    ASSERT_TRUE(menu.grabKeyboard());
    auto popped = probe.probe();
    ASSERT_TRUE(popped.has_value());
    EXPECT_TRUE(popped->keyboardGrabbed);
    EXPECT_TRUE(popped->pointerGrabbed);
    EXPECT_FALSE(x11::secureInputActive(*popped, /*protectedWindowMapped=*/false, false));
    menu.ungrab();
  }

  focused.drain();
  focused.clear();
  auto after = probe.probe();
  ASSERT_TRUE(after.has_value());
  EXPECT_FALSE(after->keyboardGrabbed);
  focused.drain();
  EXPECT_EQ(focusEvents(focused.events()), 0U);
}

TEST_F(SecureInputProbeTest, ActiveScreenSaverIsSeen) {
  X11SecureInputProbe probe(engine, screen);
  ASSERT_TRUE(session->run({"xset", "-display", session->display(), "s", "activate"}));
  auto on = probe.probe();
  ASSERT_TRUE(session->run({"xset", "-display", session->display(), "s", "reset"}));
  ASSERT_TRUE(on.has_value());
  EXPECT_TRUE(on->screenSaverOn);
  EXPECT_TRUE(x11::secureInputActive(*on, false, false));
  auto off = probe.probe();
  ASSERT_TRUE(off.has_value());
  EXPECT_FALSE(off->screenSaverOn);
}

TEST(SecureInputDecision, GrabsCountOnlyWithAProtectedWindowMapped) {
  struct Case {
    bool keyboardGrabbed, saver, protectedMapped, protectedFocus, secure;
  };
  for (const Case& c :
       {Case{false, false, false, false, false}, Case{true, false, false, false, false},
        Case{true, false, true, false, true}, Case{false, false, true, false, false},
        Case{false, true, false, false, true}, Case{false, false, false, true, true}}) {
    SecureInputFacts facts;
    facts.keyboardGrabbed = c.keyboardGrabbed;
    facts.screenSaverOn = c.saver;
    EXPECT_EQ(x11::secureInputActive(facts, c.protectedMapped, c.protectedFocus), c.secure)
        << c.keyboardGrabbed << c.saver << c.protectedMapped << c.protectedFocus;
  }
}

}  // namespace
}  // namespace velmora::x11io_test
