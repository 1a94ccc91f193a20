#include "platform/x11/capture/screen_capture.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <stdexcept>
#include <thread>

#include "platform/linux/grab_thread_handle.h"

namespace velmora::x11 {
namespace {

using GrabHandle = platform::linux_os::GrabThreadHandle;

std::exception_ptr captureError(const char* what) {
  return std::make_exception_ptr(std::runtime_error(what));
}

const char* describe(GrabFailure failure) {
  switch (failure) {
    case GrabFailure::invalidSize:
      return "capture size out of range";
    case GrabFailure::outsideScreen:
      return "capture area off the screen or the window";
    case GrabFailure::noSuchWindow:
      return "window not viewable";
    case GrabFailure::unsupportedFormat:
      return "pixel format not supported";
    case GrabFailure::canceled:
      return "capture released";
    case GrabFailure::timedOut:
      return "X server did not answer";
    case GrabFailure::serverError:
      break;
  }
  return "X server refused the grab";
}

// Whole pixels of a rectangle; sides beyond any grab stay too large for the grabber.
GrabRect pixelsOf(const platform::Rect& rect) {
  const auto clamp = [](double v) {
    return static_cast<std::int32_t>(std::clamp(std::round(v), -2147483647.0, 2147483647.0));
  };
  return GrabRect{clamp(rect.x), clamp(rect.y), clamp(rect.width), clamp(rect.height)};
}

}  // namespace

X11ScreenCapture::X11ScreenCapture(xcb_connection_t* connection, xcb_screen_t* screen,
                                   CaptureSources sources)
    : grabber_(connection, screen), sources_(std::move(sources)) {}

void X11ScreenCapture::shareableContent(
    platform::Completion<platform::ShareableContent> completion) {
  auto content = sources_.content ? sources_.content() : std::nullopt;
  if (content) {
    completion(std::move(content), nullptr);
  } else {
    completion(std::nullopt, captureError("X server did not answer"));
  }
}

void X11ScreenCapture::releaseIdle() {
  std::unique_lock lock(grabLock_, std::try_to_lock);
  if (lock.owns_lock()) grabber_.releaseSharedSegment();
}

std::unique_ptr<platform::CaptureHandle> X11ScreenCapture::captureScreenshot(
    const platform::ContentFilter& filter, const platform::CaptureConfiguration& configuration,
    platform::Completion<std::shared_ptr<platform::Image>> completion) {
  if (configuration.width <= 0 || configuration.height <= 0 || configuration.width > 0x7fffffff ||
      configuration.height > 0x7fffffff) {
    return nullptr;
  }
  // The rectangle of the root the image shows; for a window, also the top-level it is read from.
  std::optional<platform::Rect> area;
  xcb_window_t top = XCB_WINDOW_NONE;
  if (filter.kind == platform::ContentFilter::Kind::display) {
    area = sources_.displayArea ? sources_.displayArea(filter.id) : std::nullopt;
  } else if (const auto window =
                 sources_.windowArea ? sources_.windowArea(filter.id) : std::nullopt) {
    area = window->bounds;
    top = window->topLevel;
  }
  if (!area) return nullptr;
  auto canceled = std::make_shared<std::atomic<bool>>(false);
  auto handle = std::make_unique<GrabHandle>(canceled);
  const auto outW = static_cast<std::int32_t>(configuration.width);
  const auto outH = static_cast<std::int32_t>(configuration.height);
  handle->run(std::thread([this, area, top, outW, outH, canceled,
                           completion = std::move(completion)] {
    if (canceled->load()) return;
    GrabOptions options;
    options.canceled = [canceled] { return canceled->load(); };
    // An image is the largest reply the server sends: it gets the longest bound any wait
    // has, where the window lookups before it get the usual one.
    options.timeout = std::chrono::milliseconds(2000);
    options.order = GrabPixelOrder::bgrx;
    // The lookups of a window grab end at the release too.
    const platform::RequestScope released(options.canceled);
    GrabOutcome outcome;
    {
      std::lock_guard lock(grabLock_);
      if (canceled->load()) return;
      const GrabRect rect = pixelsOf(*area);
      if (top == XCB_WINDOW_NONE) {
        outcome = grabber_.grabRegion(rect.x, rect.y, rect.width, rect.height, outW, outH, options);
      } else {
        // Exactly the bounds: the frame's decorations they include, not a client-side
        // shadow around them.
        outcome = grabber_.grabWindowArea(top, rect, outW, outH, options);
      }
    }
    if (canceled->load()) return;
    if (!outcome.image) {
      completion(std::nullopt,
                 captureError(describe(outcome.failure.value_or(GrabFailure::serverError))));
      return;
    }
    auto image = std::make_shared<platform::Image>();
    image->width = outcome.image->width;
    image->height = outcome.image->height;
    image->bytesPerRow = static_cast<std::int64_t>(outcome.image->width) * 4;
    image->pixels = std::move(outcome.image->rgba);
    completion(std::move(image), nullptr);
  }));
  return handle;
}

}  // namespace velmora::x11
