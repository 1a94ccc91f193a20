#include "platform/wayland/capture/screencopy_grabber.h"

#include <cstring>

#include "wayland/wlr-screencopy-unstable-v1-client.h"

namespace velmora::platform::wayland {
namespace {

// What one frame's events said, written on our queue only.
struct FrameState {
  std::optional<ShmLayout> layout;  // the first XRGB/ARGB shm buffer offered
  bool offeredOther = false;        // an shm buffer of another format
  bool buffersKnown = false;        // buffer_done (from version 3), or the buffer event before
  bool yInvert = false;
  bool ready = false;
  bool failed = false;
  bool announcesDone = true;  // version 3 and later end the buffer offers with buffer_done
};

void onBuffer(void* data, zwlr_screencopy_frame_v1*, std::uint32_t format, std::uint32_t width,
              std::uint32_t height, std::uint32_t stride) {
  auto& state = *static_cast<FrameState*>(data);
  // XRGB8888 and ARGB8888 are, in memory, blue, green, red and one more byte: the seam's order.
  if ((format == WL_SHM_FORMAT_XRGB8888 || format == WL_SHM_FORMAT_ARGB8888) && !state.layout) {
    state.layout = ShmLayout{format, static_cast<std::int32_t>(width),
                             static_cast<std::int32_t>(height), static_cast<std::int32_t>(stride)};
  } else if (!state.layout) {
    state.offeredOther = true;
  }
  if (!state.announcesDone) state.buffersKnown = true;
}

void onFlags(void* data, zwlr_screencopy_frame_v1*, std::uint32_t flags) {
  static_cast<FrameState*>(data)->yInvert = (flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT) != 0;
}

void onReady(void* data, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t) {
  static_cast<FrameState*>(data)->ready = true;
}

void onFailed(void* data, zwlr_screencopy_frame_v1*) {
  static_cast<FrameState*>(data)->failed = true;
}

void onDamage(void*, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t,
              std::uint32_t) {}

void onDmabuf(void*, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t) {}

void onBufferDone(void* data, zwlr_screencopy_frame_v1*) {
  static_cast<FrameState*>(data)->buffersKnown = true;
}

const zwlr_screencopy_frame_v1_listener frameListener{onBuffer, onFlags,  onReady,     onFailed,
                                                      onDamage, onDmabuf, onBufferDone};

struct FrameDeleter {
  void operator()(zwlr_screencopy_frame_v1* frame) const {
    zwlr_screencopy_frame_v1_destroy(frame);
  }
};
using FramePtr = std::unique_ptr<zwlr_screencopy_frame_v1, FrameDeleter>;

template <class T>
struct WrapperDeleter {
  void operator()(T* wrapper) const { wl_proxy_wrapper_destroy(wrapper); }
};
template <class T>
using Wrapper = std::unique_ptr<T, WrapperDeleter<T>>;

GrabResult failedWith(GrabFailure failure) { return GrabResult{std::nullopt, failure, false}; }

}  // namespace

ScreencopyGrabber::ScreencopyGrabber(CompositorConnection& connection)
    : connection_(connection), queue_(wl_display_create_queue(connection.display())) {}

ScreencopyGrabber::~ScreencopyGrabber() {
  // The buffer's proxies are on the queue: destroyed before it.
  buffer_.reset();
  if (queue_) wl_event_queue_destroy(queue_);
}

GrabResult ScreencopyGrabber::grab(wl_output* output, const std::optional<OutputRegion>& region,
                                   bool withCursor, Deadline deadline,
                                   const std::atomic<bool>* cancelled) {
  auto* manager = connection_.screencopyManager();
  if (!queue_ || !manager || !connection_.shm() || !output) {
    return failedWith(GrabFailure::unavailable);
  }
  if (!connection_.alive()) return failedWith(GrabFailure::timedOut);
  const auto stopped = [&] {
    return cancelled && cancelled->load() ? failedWith(GrabFailure::canceled)
                                          : failedWith(GrabFailure::timedOut);
  };

  FrameState state;
  FramePtr frame;
  {
    const Wrapper<zwlr_screencopy_manager_v1> onOurs(
        CompositorConnection::onQueue(manager, queue_));
    if (!onOurs) return failedWith(GrabFailure::unavailable);
    const std::int32_t cursor = withCursor ? 1 : 0;
    frame.reset(region ? zwlr_screencopy_manager_v1_capture_output_region(
                             onOurs.get(), cursor, output, region->x, region->y, region->width,
                             region->height)
                       : zwlr_screencopy_manager_v1_capture_output(onOurs.get(), cursor, output));
  }
  if (!frame) return failedWith(GrabFailure::unavailable);
  state.announcesDone = wl_proxy_get_version(reinterpret_cast<wl_proxy*>(frame.get())) >= 3;
  zwlr_screencopy_frame_v1_add_listener(frame.get(), &frameListener, &state);

  if (!connection_.dispatchUntil(
          queue_, [&] { return state.buffersKnown || state.failed; }, deadline, cancelled)) {
    return stopped();
  }
  if (state.failed) return failedWith(GrabFailure::compositorFailed);
  if (!state.layout) {
    return failedWith(state.offeredOther ? GrabFailure::unsupportedFormat
                                         : GrabFailure::compositorFailed);
  }

  if (!buffer_ || !(buffer_->layout() == *state.layout)) {
    buffer_.reset();
    const Wrapper<wl_shm> shm(CompositorConnection::onQueue(connection_.shm(), queue_));
    if (shm) buffer_ = ShmBuffer::create(shm.get(), *state.layout);
    if (!buffer_) return failedWith(GrabFailure::unavailable);
  }
  zwlr_screencopy_frame_v1_copy(frame.get(), buffer_->buffer());
  if (!connection_.dispatchUntil(
          queue_, [&] { return state.ready || state.failed; }, deadline, cancelled)) {
    // A copy we no longer wait for may still land in the buffer: it is not used again.
    frame.reset();
    buffer_.reset();
    return stopped();
  }
  frame.reset();
  if (state.failed) return failedWith(GrabFailure::compositorFailed);

  const ShmLayout& layout = buffer_->layout();
  GrabbedFrame grabbed;
  grabbed.width = layout.width;
  grabbed.height = layout.height;
  grabbed.bytesPerRow = static_cast<std::int64_t>(layout.width) * 4;
  const auto rowBytes = static_cast<std::size_t>(grabbed.bytesPerRow);
  grabbed.pixels.resize(rowBytes * static_cast<std::size_t>(layout.height));
  for (std::int32_t y = 0; y < layout.height; ++y) {
    // A y-inverted frame has its bottom row first in memory.
    const std::int32_t source = state.yInvert ? layout.height - 1 - y : y;
    std::memcpy(grabbed.pixels.data() + rowBytes * static_cast<std::size_t>(y),
                buffer_->data() + static_cast<std::size_t>(layout.stride) * source, rowBytes);
  }
  return GrabResult{std::move(grabbed), std::nullopt, state.yInvert};
}

}  // namespace velmora::platform::wayland
