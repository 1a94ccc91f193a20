#pragma once

// A small X client of the tests' own, on its own connection: one window that reports the keys
// (keysym and text, decoded with the current layout the way toolkits do), buttons, motion and
// focus changes it receives. Its background can carry a known pixel pattern, painted by the
// server itself on every exposure.

#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace velmora::x11io_test {

struct ReceivedEvent {
  enum Kind { keyPress, keyRelease, buttonPress, buttonRelease, motion, focusIn, focusOut } kind;
  std::uint32_t detail = 0;  // key code or button
  xkb_keysym_t keysym = 0;
  std::string text{};         // UTF-8, key presses only
  std::int32_t x = 0, y = 0;  // window coordinates
  std::uint32_t time = 0;
  std::uint16_t state = 0;
};

struct ProbeOptions {
  std::int32_t x = 100, y = 100;
  std::int32_t width = 400, height = 300;
  bool overrideRedirect = false;
  // Solid colour (0xRRGGBB) unless `patterned`.
  std::uint32_t colour = 0x808080;
  bool patterned = false;
};

// The pattern a patterned window shows at window pixel (x, y), as 0xRRGGBB.
std::uint32_t probePattern(std::int32_t x, std::int32_t y);

class ProbeWindow {
 public:
  ProbeWindow(const std::string& display, const ProbeOptions& options);
  ~ProbeWindow();
  ProbeWindow(const ProbeWindow&) = delete;
  ProbeWindow& operator=(const ProbeWindow&) = delete;

  bool ok() const { return ok_; }
  xcb_connection_t* connection() const { return c_; }
  xcb_window_t window() const { return window_; }
  // The root's child holding it: the window manager's frame, or the window itself.
  xcb_window_t topLevel() const { return frame_ != XCB_NONE ? frame_ : window_; }
  // Where the window's (0, 0) lies on the root, as the server has it now.
  std::pair<std::int32_t, std::int32_t> rootPosition();

  void takeFocus();
  bool grabKeyboard();
  bool grabPointer();
  void ungrab();

  // Reads events until `done` holds for what was received or the timeout passes.
  bool waitUntil(const std::function<bool(const std::vector<ReceivedEvent>&)>& done,
                 std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Reads whatever arrives within `quiet`.
  void drain(std::chrono::milliseconds quiet = std::chrono::milliseconds(50));

  std::vector<ReceivedEvent>& events() { return events_; }
  std::string typedText() const;
  void clear() { events_.clear(); }

 private:
  void waitUntilUnmanaged();
  bool tryGrabKeyboard();
  bool tryGrabPointer();
  void handle(const xcb_generic_event_t* event);
  void reloadKeymap();
  bool pump(std::chrono::milliseconds wait);

  xcb_connection_t* c_ = nullptr;
  xcb_window_t window_ = XCB_NONE;
  xcb_pixmap_t pattern_ = XCB_NONE;
  xcb_window_t frame_ = XCB_NONE;  // the window manager's frame, if it framed the window
  bool ok_ = false;
  bool mapped_ = false;
  std::uint8_t xkbBase_ = 0;
  std::int32_t device_ = -1;
  xkb_context* context_ = nullptr;
  xkb_keymap* keymap_ = nullptr;
  std::vector<ReceivedEvent> events_;
};

}  // namespace velmora::x11io_test
