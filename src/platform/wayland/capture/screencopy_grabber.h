// Frames of an output through wlr-screencopy: the whole output or a region of it copied into a
// wl_shm buffer, on an event queue of the grabber's own, each wait bounded by a deadline and a
// cancel flag. The buffer is kept for the next grab of the same size until released.
#pragma once

#include <wayland-client.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/wayland/capture/shm_buffer.h"
#include "platform/wayland/connection/compositor_connection.h"

namespace velmora::platform::wayland {

// A region of an output, in its logical coordinates (xdg-output's, the output's top left 0,0).
struct OutputRegion {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

enum class GrabFailure {
  unavailable,        // no screencopy or shm global, or the output is gone
  unsupportedFormat,  // the compositor offers no 32-bit XRGB/ARGB shm buffer
  compositorFailed,   // the frame's `failed` event (the output went away, say)
  timedOut,           // no answer by the deadline, or the connection broke
  canceled,
};

// Pixels in memory order blue, green, red, one ignored byte; rows top to bottom.
struct GrabbedFrame {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int64_t bytesPerRow = 0;
  std::vector<std::uint8_t> pixels{};
};

struct GrabResult {
  std::optional<GrabbedFrame> frame{};
  std::optional<GrabFailure> failure{};
  bool yInverted = false;  // what the compositor flagged (the rows are turned upright already)
};

class ScreencopyGrabber {
 public:
  explicit ScreencopyGrabber(CompositorConnection& connection);
  ~ScreencopyGrabber();
  ScreencopyGrabber(const ScreencopyGrabber&) = delete;
  ScreencopyGrabber& operator=(const ScreencopyGrabber&) = delete;

  // The next frame of output (the whole of it without a region). One grab at a time.
  GrabResult grab(wl_output* output, const std::optional<OutputRegion>& region, bool withCursor,
                  Deadline deadline, const std::atomic<bool>* cancelled = nullptr);

  // Gives back the kept buffer (its memory and the compositor's objects). Not during a grab.
  void releaseBuffer() { buffer_.reset(); }
  // The bytes the kept buffer holds; 0 when none is kept.
  std::size_t keptBytes() const { return buffer_ ? buffer_->size() : 0; }

 private:
  CompositorConnection& connection_;
  wl_event_queue* queue_ = nullptr;
  std::unique_ptr<ShmBuffer> buffer_;
};

}  // namespace velmora::platform::wayland
