#pragma once

// Pixels from the X server: a rectangle of the root window (a display) through MIT-SHM, or plain
// GetImage when shared memory cannot be used, and a window's own contents through Composite, so
// that a half-covered window still shows what it draws rather than what covers it.
//
// Every grab is one round trip on the connection it was given; nothing runs between grabs.

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velmora::x11 {

// The byte order of the delivered pixels: RGBA (opaque, alpha 255), or BGRX (blue, green, red,
// one ignored byte), the layout X servers keep 24- and 32-bit pixels in, copied as it is.
enum class GrabPixelOrder { rgba, bgrx };

// 4 bytes per pixel, rows top to bottom, bytesPerRow = width * 4.
struct GrabbedImage {
  std::int32_t width = 0;
  std::int32_t height = 0;
  GrabPixelOrder order = GrabPixelOrder::rgba;
  std::vector<std::uint8_t> rgba{};  // the pixels, in `order`
};

enum class GrabFailure {
  invalidSize,        // a requested or source side below 1, or more than 16777216 pixels
  outsideScreen,      // the rectangle does not lie inside the root window
  noSuchWindow,       // the window is gone or not viewable
  unsupportedFormat,  // a pixel layout this grabber does not convert (not 24/32 bits per pixel)
  canceled,
  timedOut,
  serverError,
};

struct GrabOutcome {
  std::optional<GrabbedImage> image{};
  std::optional<GrabFailure> failure{};
};

struct GrabOptions {
  // Polled while a reply is awaited, every 25 ms at most.
  std::function<bool()> canceled{};
  std::chrono::milliseconds timeout{10000};
  GrabPixelOrder order = GrabPixelOrder::rgba;
};

class X11DisplayGrabber {
 public:
  // Redirects the root's children (automatic redirection: the screen looks the same) when
  // Composite is present, so that every top-level window keeps up-to-date off-screen contents
  // from now on; windows mapped later are covered too. The redirection ends with the grabber.
  // allowSharedMemory false keeps to plain GetImage (for comparisons).
  X11DisplayGrabber(xcb_connection_t* connection, xcb_screen_t* screen,
                    bool allowSharedMemory = true);
  ~X11DisplayGrabber();
  X11DisplayGrabber(const X11DisplayGrabber&) = delete;
  X11DisplayGrabber& operator=(const X11DisplayGrabber&) = delete;

  bool usesSharedMemory() const;
  bool keepsWindowContents() const;

  // The rectangle (root coordinates, pixels) delivered as outWidth x outHeight pixels.
  GrabOutcome grabRegion(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                         std::int32_t outWidth, std::int32_t outHeight,
                         const GrabOptions& options = {});

  // A window's own contents. For a client window inside a window-manager frame, includeFrame
  // takes the whole frame (decorations included), otherwise the client's own rectangle. Without
  // Composite this falls back to the visible pixels of the window's rectangle on the root.
  GrabOutcome grabWindow(xcb_window_t window, bool includeFrame, std::int32_t outWidth,
                         std::int32_t outHeight, const GrabOptions& options = {});

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmora::x11
