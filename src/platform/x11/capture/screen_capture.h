#pragma once

// The seam's ScreenCapture over X11: the screenshot path, each capture a grab on a thread of its
// own (MIT-SHM or GetImage of the display's area, or the window's bounds read from its
// top-level's Composite pixmap), delivered as BGRX at the configured size. What the capture needs
// of the rest of the backend (the window walk with owner pids and bounds, the displays' areas)
// comes in through CaptureSources.

#include <xcb/xcb.h>

#include <functional>
#include <mutex>
#include <optional>

#include "platform/platform.h"
#include "platform/x11/capture/display_grabber.h"

namespace velmora::x11 {

// Where a window is: the root's child holding it (its frame, or the window itself) and its
// bounds, the rectangle the window list gives it, on the root window in pixels.
struct WindowArea {
  xcb_window_t topLevel = XCB_WINDOW_NONE;
  platform::Rect bounds{};
};

struct CaptureSources {
  // The current displays and on-screen windows (numbers as the window list gives them, each
  // with its owner pid); empty when the server does not answer.
  std::function<std::optional<platform::ShareableContent>()> content;
  // A display's rectangle on the root window, in pixels; empty when there is no such display.
  std::function<std::optional<platform::Rect>(std::uint32_t displayId)> displayArea;
  // A window's place by its number (as the window list gives it); empty when it is gone, has no
  // bounds or the server does not answer.
  std::function<std::optional<WindowArea>(std::uint32_t windowId)> windowArea;
};

class X11ScreenCapture final : public platform::ScreenCapture {
 public:
  X11ScreenCapture(xcb_connection_t* connection, xcb_screen_t* screen, CaptureSources sources);

  void shareableContent(platform::Completion<platform::ShareableContent> completion) override;
  platform::CapturePath capturePath() override { return platform::CapturePath::screenshot; }
  std::unique_ptr<platform::CaptureHandle> captureScreenshot(
      const platform::ContentFilter& filter, const platform::CaptureConfiguration& configuration,
      platform::Completion<std::shared_ptr<platform::Image>> completion) override;
  // Never called: this backend serves the screenshot path.
  std::unique_ptr<platform::CaptureStream> createStream(
      const platform::ContentFilter&, const platform::CaptureConfiguration&) override {
    return nullptr;
  }

  // Gives back the grabber's shared segment unless a grab is running (then it is not idle).
  void releaseIdle();

 private:
  std::mutex grabLock_;  // one grab at a time: the grabber's shared segment is one
  X11DisplayGrabber grabber_;
  CaptureSources sources_;
};

}  // namespace velmora::x11
