// One virtual pointer on the connection's seat, kept for the backend's life: absolute moves in the
// global logical layout of the connection's outputs, buttons, and wheel steps, each followed by a
// frame.
//
// On a seat with no pointer of its own (a headless compositor) ours gives the seat its pointer
// capability, and clients that want one ask for a wl_pointer and, Xwayland among them, a
// relative pointer for it. Taking the capability away before the compositor has handled those
// requests crashes wlroots 0.15 (sway 1.7, Debian 12: it looks up the seat of a pointer already
// made inert). So the pointer is made before the keyboard (wayland_input.h), and one that gave
// the seat its capability is kept at least kSeatPointerSettle before it goes.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

struct zwlr_virtual_pointer_v1;

namespace velmora::platform::wayland {

class CompositorConnection;

enum class PointerButtonCode : std::uint32_t {
  left = 0x110,  // BTN_LEFT, linux/input-event-codes.h
  right = 0x111,
  middle = 0x112,
};

// Pixel deltas are turned into wheel steps of 120, as X11 does; what is left over waits for the
// next scroll of the same request.
struct ScrollRemainder {
  std::int64_t x = 0;
  std::int64_t y = 0;
};

inline constexpr std::int64_t kPixelsPerScrollStep = 120;
// The axis value of one wheel step beside its discrete count: libinput's 15 degrees per click,
// which sway scales by the input's scroll factor and hands on.
inline constexpr double kAxisValuePerStep = 15.0;

// Whole steps in delta plus the carried remainder; the remainder is updated.
std::int64_t scrollSteps(std::int64_t delta, std::int64_t& remainder);

// The rectangle spanned by the outputs' logical rectangles.
struct LayoutExtent {
  std::int32_t x = 0, y = 0, width = 0, height = 0;
};

inline constexpr std::chrono::milliseconds kSeatPointerSettle{300};

class VirtualPointer {
 public:
  // Null without a virtual pointer manager or a seat.
  static std::unique_ptr<VirtualPointer> create(CompositorConnection& connection);
  // Waits out the rest of kSeatPointerSettle when this pointer gave the seat its capability.
  ~VirtualPointer();
  VirtualPointer(const VirtualPointer&) = delete;
  VirtualPointer& operator=(const VirtualPointer&) = delete;

  // x, y in global layout points; false outside every output's rectangle span, without outputs,
  // or when the connection broke.
  bool moveTo(double x, double y);
  bool button(PointerButtonCode button, bool pressed);
  // deltaY > 0 scrolls up, deltaX > 0 left (the host's signs); wheel steps only.
  bool scroll(std::int64_t deltaX, std::int64_t deltaY, ScrollRemainder& remainder);

  // Where we last put the pointer; empty before the first move. The compositor tells no client
  // where its pointer is unless it is over one of that client's surfaces.
  std::optional<std::pair<double, double>> lastLocation() const;

 private:
  VirtualPointer(CompositorConnection& connection, zwlr_virtual_pointer_v1* pointer,
                 bool addsSeatPointer);
  std::uint32_t now() const;
  bool frameAndFlush();

  CompositorConnection& connection_;
  zwlr_virtual_pointer_v1* pointer_;
  mutable std::mutex lock_;
  std::optional<std::pair<double, double>> last_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  bool addsSeatPointer_;
};

LayoutExtent layoutExtent(const CompositorConnection& connection);

}  // namespace velmora::platform::wayland
