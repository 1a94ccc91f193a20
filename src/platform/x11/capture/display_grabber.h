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
  outsideScreen,      // the rectangle does not lie inside the root window (a window's area: nothing
                      // of it lies on the window, or without Composite on the screen)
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

// A rectangle of the root window, in pixels.
struct GrabRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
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
  // allowSharedMemory false keeps to plain GetImage, allowComposite false to the screen's pixels
  // as a server without Composite gives them (for comparisons).
  X11DisplayGrabber(xcb_connection_t* connection, xcb_screen_t* screen,
                    bool allowSharedMemory = true, bool allowComposite = true);
  ~X11DisplayGrabber();
  X11DisplayGrabber(const X11DisplayGrabber&) = delete;
  X11DisplayGrabber& operator=(const X11DisplayGrabber&) = delete;

  bool usesSharedMemory() const;
  bool keepsWindowContents() const;

  // Detaches the shared segment kept from the last grab (a frame's size: 8 MiB at 1920x1080,
  // resident in this process once read); the next grab attaches a new one. Not during a grab.
  void releaseSharedSegment();

  // The rectangle (root coordinates, pixels) delivered as outWidth x outHeight pixels.
  GrabOutcome grabRegion(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                         std::int32_t outWidth, std::int32_t outHeight,
                         const GrabOptions& options = {});

  // A window as `area` (root coordinates) shows it, at outWidth x outHeight pixels. topLevel is
  // the root's child holding the window (its window-manager frame, or the window itself); the
  // area is read from the part of the top-level under it, wherever on the top-level that lies (a
  // client-side shadow margin or the frame's decorations around it are left out by the area).
  // With Composite the pixels are the top-level's own contents, so covered parts show the window;
  // without, what the screen shows. What of the area lies off the top-level (and without
  // Composite off the screen) is black.
  GrabOutcome grabWindowArea(xcb_window_t topLevel, const GrabRect& area, std::int32_t outWidth,
                             std::int32_t outHeight, const GrabOptions& options = {});

  // A window's own contents, for a caller that holds only the window: includeFrame takes the
  // whole top-level holding it (a window manager's frame, decorations included), otherwise the
  // window's own rectangle inside it.
  GrabOutcome grabWindow(xcb_window_t window, bool includeFrame, std::int32_t outWidth,
                         std::int32_t outHeight, const GrabOptions& options = {});

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmora::x11
