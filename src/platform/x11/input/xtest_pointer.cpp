#include "platform/x11/input/xtest_pointer.h"

#include <xcb/xtest.h>

#include <limits>

#include "platform/x11/connection/xcb_owned_reply.h"

namespace velmora::x11 {

std::int64_t wheelSteps(std::int64_t delta, std::int64_t& remainder) {
  // Saturate rather than overflow on absurd deltas; validation upstream bounds them anyway.
  const std::int64_t limit = std::numeric_limits<std::int64_t>::max() / 4;
  if (delta > limit) delta = limit;
  if (delta < -limit) delta = -limit;
  const std::int64_t total = remainder + delta;
  const std::int64_t steps = total / kPixelsPerWheelStep;  // truncates toward zero
  remainder = total - steps * kPixelsPerWheelStep;
  return steps;
}

XTestPointer::XTestPointer(xcb_connection_t* connection, xcb_window_t root)
    : c_(connection), root_(root) {
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c_, &xcb_test_id);
  if (ext != nullptr && ext->present != 0) {
    auto version = xcbReply<xcb_test_get_version_reply_t>(c_, xcb_test_get_version_reply,
                                                          xcb_test_get_version(c_, 2, 2));
    available_ = version != nullptr;
  }
}

bool XTestPointer::fake(std::uint8_t type, std::uint8_t detail, std::int16_t x, std::int16_t y) {
  // Events sent to a stalled server (seen stalled on any connection: the guards read another)
  // would reach the desktop whenever it answers again; a button's release may, it only ends a
  // press that went before it.
  if (!available_ || xcb_connection_has_error(c_) != 0) return false;
  if (type != XCB_BUTTON_RELEASE && anyConnectionStalled()) return false;
  xcb_test_fake_input(c_, type, detail, XCB_CURRENT_TIME, root_, x, y, 0);
  return true;
}

bool XTestPointer::moveTo(std::int32_t x, std::int32_t y) {
  if (x < std::numeric_limits<std::int16_t>::min() ||
      x > std::numeric_limits<std::int16_t>::max() ||
      y < std::numeric_limits<std::int16_t>::min() ||
      y > std::numeric_limits<std::int16_t>::max()) {
    return false;
  }
  const bool ok =
      fake(XCB_MOTION_NOTIFY, 0, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y));
  flushWhenWritable(c_);
  return ok;
}

bool XTestPointer::button(PointerButton b, bool pressed) {
  const bool ok =
      fake(pressed ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, static_cast<std::uint8_t>(b));
  flushWhenWritable(c_);
  return ok;
}

bool XTestPointer::click(std::uint8_t b, std::int64_t times) {
  for (std::int64_t i = 0; i < times; ++i) {
    if (!fake(XCB_BUTTON_PRESS, b) || !fake(XCB_BUTTON_RELEASE, b)) return false;
  }
  return true;
}

bool XTestPointer::scroll(std::int64_t deltaX, std::int64_t deltaY, WheelRemainder& remainder) {
  if (!available_) return false;
  const std::int64_t vertical = wheelSteps(deltaY, remainder.y);
  const std::int64_t horizontal = wheelSteps(deltaX, remainder.x);
  // A wheel step is a press and release each; a pathological delta must not flood the server.
  constexpr std::int64_t kMaxSteps = 10000;
  if (vertical > kMaxSteps || vertical < -kMaxSteps || horizontal > kMaxSteps ||
      horizontal < -kMaxSteps) {
    return false;
  }
  bool ok = click(vertical > 0 ? 4 : 5, vertical > 0 ? vertical : -vertical) &&
            click(horizontal > 0 ? 6 : 7, horizontal > 0 ? horizontal : -horizontal);
  flushWhenWritable(c_);
  return ok;
}

std::optional<PointerLocation> XTestPointer::location() {
  auto reply = xcbReply<xcb_query_pointer_reply_t>(c_, xcb_query_pointer_reply,
                                                   xcb_query_pointer(c_, root_));
  if (!reply || reply->same_screen == 0) return std::nullopt;
  return PointerLocation{reply->root_x, reply->root_y};
}

bool XTestPointer::sync() {
  auto reply =
      xcbReply<xcb_get_input_focus_reply_t>(c_, xcb_get_input_focus_reply, xcb_get_input_focus(c_));
  return reply != nullptr;
}

}  // namespace velmora::x11
