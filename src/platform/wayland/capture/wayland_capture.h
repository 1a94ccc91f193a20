// The seam's ScreenCapture on a wlroots compositor: each capture a screencopy grab on a thread of
// its own. A display is an output (its id the output's registry global name); a window is the
// crop of the output it lies on, taken only while the window list says it is shown with nothing
// above it, since an output's pixels are all screencopy gives.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/platform.h"
#include "platform/wayland/capture/screencopy_grabber.h"
#include "platform/wayland/connection/compositor_connection.h"
#include "platform/wayland/windows/window_placements.h"

namespace velmora::platform::wayland {

// The on-screen windows as the window list gives them (numbers and owner pids), front to back;
// empty when the list cannot be had.
using ShareableWindowsSource = std::function<std::optional<std::vector<ShareableWindow>>()>;

class WaylandCapture final : public ScreenCapture {
 public:
  WaylandCapture(CompositorConnection& connection, WindowPlacements& placements,
                 ShareableWindowsSource windows);

  // The outputs, and the window list's windows; completes before returning.
  void shareableContent(Completion<ShareableContent> completion) override;
  CapturePath capturePath() override { return CapturePath::screenshot; }
  // Null for an unknown output, and for a window that is not shown whole and uncovered on one.
  std::unique_ptr<CaptureHandle> captureScreenshot(
      const ContentFilter& filter, const CaptureConfiguration& configuration,
      Completion<std::shared_ptr<Image>> completion) override;
  // Never called: this backend serves the screenshot path (as the X11 one does).
  std::unique_ptr<CaptureStream> createStream(const ContentFilter&,
                                              const CaptureConfiguration&) override {
    return nullptr;
  }
  // Gives back the grabber's shm buffer unless a grab is running (then it is not idle).
  void releaseIdle();

  // How long one grab may wait for the compositor.
  static constexpr std::chrono::milliseconds grabBound{2000};

 private:
  CompositorConnection& connection_;
  WindowPlacements& placements_;
  ShareableWindowsSource windows_;
  std::mutex grabLock_;  // one grab at a time: the grabber's buffer is one
  ScreencopyGrabber grabber_;
};

}  // namespace velmora::platform::wayland
