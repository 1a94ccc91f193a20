#include "x11io/x11io_fixture.h"

#include <cstdlib>

namespace velmora::x11io_test {

std::unique_ptr<XSession> X11IoTest::session;
std::unique_ptr<xcb_connection_t, X11IoTest::Disconnect> X11IoTest::engineOwner;
xcb_connection_t* X11IoTest::engine = nullptr;
xcb_screen_t* X11IoTest::screen = nullptr;

void X11IoTest::SetUpTestSuite() {
  if (session != nullptr) return;
  session = std::make_unique<XSession>(1280, 800, true);
  if (!session->ok()) return;
  engineOwner.reset(xcb_connect(session->display().c_str(), nullptr));
  if (xcb_connection_has_error(engineOwner.get()) != 0) {
    engineOwner.reset();
    return;
  }
  engine = engineOwner.get();
  screen = xcb_setup_roots_iterator(xcb_get_setup(engine)).data;
}

void X11IoTest::TearDownTestSuite() {
  engine = nullptr;
  engineOwner.reset();
  session.reset();
}

void X11IoTest::SetUp() {
  ASSERT_NE(session, nullptr);
  ASSERT_TRUE(session->ok()) << "Xvfb or openbox did not start";
  ASSERT_NE(engine, nullptr);
}

void X11IoTest::drainEngineEvents() {
  while (xcb_generic_event_t* ev = xcb_poll_for_event(engine)) std::free(ev);
}

}  // namespace velmora::x11io_test
