#include "platform/wayland/capture/wayland_capture.h"

#include <atomic>
#include <cmath>
#include <stdexcept>
#include <thread>

#include "platform/linux/grab_thread_handle.h"
#include "platform/wayland/capture/frame_scaling.h"

namespace velmora::platform::wayland {
namespace {

using GrabHandle = linux_os::GrabThreadHandle;

std::exception_ptr captureError(const char* what) {
  return std::make_exception_ptr(std::runtime_error(what));
}

const char* describe(GrabFailure failure) {
  switch (failure) {
    case GrabFailure::unavailable:
      return "compositor offers no screencopy";
    case GrabFailure::unsupportedFormat:
      return "pixel format not supported";
    case GrabFailure::compositorFailed:
      return "compositor refused the copy";
    case GrabFailure::canceled:
      return "capture released";
    case GrabFailure::timedOut:
      break;
  }
  return "compositor did not answer";
}

std::optional<OutputFacts> outputNamed(CompositorConnection& connection, std::uint32_t name) {
  for (auto& output : connection.outputs()) {
    if (output.globalName == name && output.complete && output.width > 0 && output.height > 0) {
      return output;
    }
  }
  return std::nullopt;
}

// The window's bounds (global points, which are the compositor's logical layout) as a region of
// its output; empty unless it lies wholly on the output.
std::optional<OutputRegion> regionOn(const OutputFacts& output, const Rect& bounds) {
  const double left = std::round(bounds.x) - output.x;
  const double top = std::round(bounds.y) - output.y;
  const double width = std::round(bounds.width);
  const double height = std::round(bounds.height);
  if (!(width >= 1 && height >= 1 && left >= 0 && top >= 0 && left + width <= output.width &&
        top + height <= output.height)) {
    return std::nullopt;
  }
  return OutputRegion{static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
                      static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
}

bool samePlace(const WindowPlacement& a, const WindowPlacement& b) {
  return a.bounds == b.bounds && a.outputGlobalName == b.outputGlobalName;
}

}  // namespace

WaylandCapture::WaylandCapture(CompositorConnection& connection, WindowPlacements& placements,
                               ShareableWindowsSource windows)
    : connection_(connection),
      placements_(placements),
      windows_(std::move(windows)),
      grabber_(connection) {}

void WaylandCapture::shareableContent(Completion<ShareableContent> completion) {
  if (!connection_.alive()) {
    completion(std::nullopt, captureError("compositor did not answer"));
    return;
  }
  ShareableContent content;
  for (const auto& output : connection_.outputs()) {
    if (output.complete) content.displays.push_back(output.globalName);
  }
  if (windows_) {
    auto windows = windows_();
    if (!windows) {
      completion(std::nullopt, captureError("window list not available"));
      return;
    }
    content.windows = std::move(*windows);
  }
  completion(std::move(content), nullptr);
}

void WaylandCapture::releaseIdle() {
  std::unique_lock lock(grabLock_, std::try_to_lock);
  if (lock.owns_lock()) grabber_.releaseBuffer();
}

std::unique_ptr<CaptureHandle> WaylandCapture::captureScreenshot(
    const ContentFilter& filter, const CaptureConfiguration& configuration,
    Completion<std::shared_ptr<Image>> completion) {
  if (configuration.width <= 0 || configuration.height <= 0 || configuration.width > 0x7fffffff ||
      configuration.height > 0x7fffffff || !connection_.alive()) {
    return nullptr;
  }
  std::optional<OutputFacts> output;
  std::optional<OutputRegion> region;
  std::optional<WindowPlacement> placement;
  if (filter.kind == ContentFilter::Kind::display) {
    output = outputNamed(connection_, filter.id);
  } else {
    // Only a window nothing covers is its output's crop; anything else would show other pixels.
    placement = placements_.placementOf(filter.id);
    if (!placement || !placement->visibleAndUnobscured) return nullptr;
    output = outputNamed(connection_, placement->outputGlobalName);
    if (output) region = regionOn(*output, placement->bounds);
    if (!region) return nullptr;
  }
  if (!output) return nullptr;

  auto canceled = std::make_shared<std::atomic<bool>>(false);
  auto handle = std::make_unique<GrabHandle>(canceled);
  const auto outW = static_cast<std::int32_t>(configuration.width);
  const auto outH = static_cast<std::int32_t>(configuration.height);
  handle->run(std::thread([this, wlOutput = output->output, region, placement, windowId = filter.id,
                           cursor = configuration.showsCursor, outW, outH, canceled,
                           completion = std::move(completion)] {
    GrabResult result;
    {
      std::lock_guard lock(grabLock_);
      if (canceled->load()) return;
      result = grabber_.grab(wlOutput, region, cursor, std::chrono::steady_clock::now() + grabBound,
                             canceled.get());
    }
    if (canceled->load()) return;
    if (!result.frame) {
      completion(std::nullopt,
                 captureError(describe(result.failure.value_or(GrabFailure::timedOut))));
      return;
    }
    if (placement) {
      // Moved or covered while the frame was taken: the crop may show something else.
      const auto after = placements_.placementOf(windowId);
      if (!after || !after->visibleAndUnobscured || !samePlace(*after, *placement)) {
        completion(std::nullopt, captureError("window moved or covered during the capture"));
        return;
      }
    }
    auto frame = scaledTo(std::move(*result.frame), outW, outH);
    auto image = std::make_shared<Image>();
    image->width = frame.width;
    image->height = frame.height;
    image->bytesPerRow = frame.bytesPerRow;
    image->pixels = std::move(frame.pixels);
    completion(std::move(image), nullptr);
  }));
  return handle;
}

}  // namespace velmora::platform::wayland
