#pragma once

// One Xvfb + openbox for the whole test program, and the engines' own connection to it.

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <memory>

#include "x11io/x_session.h"

namespace velmora::x11io_test {

class X11IoTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;

  // Reads (and drops) the engine connection's queued events, as the backend's reader would.
  static void drainEngineEvents();

  static std::unique_ptr<XSession> session;
  static xcb_connection_t* engine;  // owned by `engineOwner`
  static xcb_screen_t* screen;

 private:
  struct Disconnect {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
  };
  static std::unique_ptr<xcb_connection_t, Disconnect> engineOwner;
};

}  // namespace velmora::x11io_test
