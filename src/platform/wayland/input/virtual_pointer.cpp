#include "platform/wayland/input/virtual_pointer.h"

#include <wayland-client.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "platform/wayland/connection/compositor_connection.h"
#include "wayland/wlr-virtual-pointer-unstable-v1-client.h"

namespace velmora::platform::wayland {

std::int64_t scrollSteps(std::int64_t delta, std::int64_t& remainder) {
  const std::int64_t total = delta + remainder;
  const std::int64_t steps = total / kPixelsPerScrollStep;  // toward zero
  remainder = total - steps * kPixelsPerScrollStep;
  return steps;
}

LayoutExtent layoutExtent(const CompositorConnection& connection) {
  bool any = false;
  std::int64_t left = 0, top = 0, right = 0, bottom = 0;
  for (const auto& output : connection.outputs()) {
    if (!output.complete || output.width <= 0 || output.height <= 0) continue;
    const std::int64_t l = output.x, t = output.y;
    const std::int64_t r = l + output.width, b = t + output.height;
    if (!any) {
      left = l, top = t, right = r, bottom = b;
      any = true;
    } else {
      left = std::min(left, l), top = std::min(top, t);
      right = std::max(right, r), bottom = std::max(bottom, b);
    }
  }
  if (!any) return {};
  return {static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
          static_cast<std::int32_t>(right - left), static_cast<std::int32_t>(bottom - top)};
}

std::unique_ptr<VirtualPointer> VirtualPointer::create(CompositorConnection& connection) {
  if (!connection.virtualPointerManager() || !connection.seat() || !connection.alive()) {
    return nullptr;
  }
  const bool addsSeatPointer = (connection.seatCapabilities() & WL_SEAT_CAPABILITY_POINTER) == 0;
  // Not bound to one output: absolute positions then span the whole layout.
  auto* pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(
      connection.virtualPointerManager(), connection.seat());
  if (!pointer) return nullptr;
  connection.flush();
  return std::unique_ptr<VirtualPointer>(new VirtualPointer(connection, pointer, addsSeatPointer));
}

VirtualPointer::VirtualPointer(CompositorConnection& connection, zwlr_virtual_pointer_v1* pointer,
                               bool addsSeatPointer)
    : connection_(connection), pointer_(pointer), addsSeatPointer_(addsSeatPointer) {}

VirtualPointer::~VirtualPointer() {
  if (addsSeatPointer_ && connection_.alive()) {
    std::this_thread::sleep_until(start_ + kSeatPointerSettle);
  }
  zwlr_virtual_pointer_v1_destroy(pointer_);
  connection_.flush();
}

std::uint32_t VirtualPointer::now() const {
  return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - start_)
                                        .count());
}

bool VirtualPointer::frameAndFlush() {
  zwlr_virtual_pointer_v1_frame(pointer_);
  return connection_.flush();
}

bool VirtualPointer::moveTo(double x, double y) {
  if (!std::isfinite(x) || !std::isfinite(y)) return false;
  const LayoutExtent extent = layoutExtent(connection_);
  if (extent.width <= 0 || extent.height <= 0) return false;
  const double dx = std::round(x) - extent.x;
  const double dy = std::round(y) - extent.y;
  if (dx < 0 || dy < 0 || dx >= extent.width || dy >= extent.height) return false;
  std::lock_guard guard(lock_);
  if (!connection_.alive()) return false;
  zwlr_virtual_pointer_v1_motion_absolute(
      pointer_, now(), static_cast<std::uint32_t>(dx), static_cast<std::uint32_t>(dy),
      static_cast<std::uint32_t>(extent.width), static_cast<std::uint32_t>(extent.height));
  if (!frameAndFlush()) return false;
  last_ = {std::round(x), std::round(y)};
  return true;
}

bool VirtualPointer::button(PointerButtonCode button, bool pressed) {
  std::lock_guard guard(lock_);
  if (!connection_.alive()) return false;
  zwlr_virtual_pointer_v1_button(
      pointer_, now(), static_cast<std::uint32_t>(button),
      pressed ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
  return frameAndFlush();
}

bool VirtualPointer::scroll(std::int64_t deltaX, std::int64_t deltaY, ScrollRemainder& remainder) {
  const std::int64_t up = scrollSteps(deltaY, remainder.y);
  const std::int64_t left = scrollSteps(deltaX, remainder.x);
  std::lock_guard guard(lock_);
  if (!connection_.alive()) return false;
  if (up == 0 && left == 0) return true;
  constexpr std::int64_t bound = 1000;  // steps in one event; a host's absurd delta is cut
  // Wayland's axes grow downward and rightward.
  const auto send = [&](std::uint32_t axis, std::int64_t steps) {
    const auto discrete = static_cast<std::int32_t>(std::clamp(steps, -bound, bound));
    zwlr_virtual_pointer_v1_axis_source(pointer_, WL_POINTER_AXIS_SOURCE_WHEEL);
    zwlr_virtual_pointer_v1_axis_discrete(
        pointer_, now(), axis, wl_fixed_from_double(kAxisValuePerStep * discrete), discrete);
    return frameAndFlush();
  };
  if (up != 0 && !send(WL_POINTER_AXIS_VERTICAL_SCROLL, -up)) return false;
  if (left != 0 && !send(WL_POINTER_AXIS_HORIZONTAL_SCROLL, -left)) return false;
  return true;
}

std::optional<std::pair<double, double>> VirtualPointer::lastLocation() const {
  std::lock_guard guard(lock_);
  return last_;
}

}  // namespace velmora::platform::wayland
