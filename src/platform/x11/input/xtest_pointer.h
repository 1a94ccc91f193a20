#pragma once

// The pointer through XTest: absolute moves, buttons, and scrolling as wheel-button clicks.

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>

namespace velmora::x11 {

enum class PointerButton : std::uint8_t { primary = 1, middle = 2, secondary = 3 };

// X11 scrolls in wheel steps; pixel deltas are turned into steps of 120, and what is left over
// waits for the next scroll of the same request. One value per request, discarded with it.
struct WheelRemainder {
  std::int64_t x = 0;
  std::int64_t y = 0;
};

struct PointerLocation {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

inline constexpr std::int64_t kPixelsPerWheelStep = 120;

// Wheel steps for a pixel delta plus the carried remainder; the remainder is updated. Positive
// results mean up (vertical) or left (horizontal), as positive deltas do.
std::int64_t wheelSteps(std::int64_t delta, std::int64_t& remainder);

class XTestPointer {
 public:
  XTestPointer(xcb_connection_t* connection, xcb_window_t root);

  // XTest is present on the server.
  bool available() const { return available_; }

  bool moveTo(std::int32_t x, std::int32_t y);
  bool button(PointerButton button, bool pressed);
  // deltaY > 0 scrolls up (button 4), < 0 down (5); deltaX > 0 left (6), < 0 right (7).
  bool scroll(std::int64_t deltaX, std::int64_t deltaY, WheelRemainder& remainder);

  // Where the server has the pointer now (root coordinates), after every event sent so far.
  std::optional<PointerLocation> location();

  // Waits until the server has processed every request sent so far.
  bool sync();

 private:
  bool fake(std::uint8_t type, std::uint8_t detail, std::int16_t x = 0, std::int16_t y = 0);
  bool click(std::uint8_t button, std::int64_t times);

  xcb_connection_t* c_;
  xcb_window_t root_;
  bool available_ = false;
};

}  // namespace velmora::x11
