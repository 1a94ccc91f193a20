// The desktop's accessibility bus (AT-SPI), as far as the input guards need it: which control of
// an application has the keyboard focus, and what role that control plays.
//
// A connection of our own over sd-bus. The bus is found through AT_SPI_BUS_ADDRESS, else the
// address the desktop published (on X11 the root window's AT_SPI_BUS), else org.a11y.Bus on the
// session bus, which is never started for us. No bus, an application that is not on it, and an
// answer that does not come by the caller's deadline are all the same: no answer.
//
// Typing asks the same question before every character, so during an input request answers are
// kept per application until the application reports a focus change (or a second has passed,
// in case a report was missed): a repeated read costs one look at the socket, not a round trip.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velmora::platform::linux_os {

// One object of an application on the bus.
struct AccessibleRef {
  std::string bus;  // the application's unique connection name
  std::string path;
  friend bool operator==(const AccessibleRef&, const AccessibleRef&) = default;
};

// The role the toolkits (GTK, Qt, Chromium) give a password entry.
inline constexpr std::uint32_t passwordTextRole = 40;

class AccessibilityBus {
 public:
  using Clock = std::chrono::steady_clock;
  struct Focus {
    AccessibleRef object;
    std::uint32_t role = 0;
  };

  // publishedAddress: the address the desktop published for the bus, if any; asked only while
  // no connection is up, at most once a second.
  explicit AccessibilityBus(std::function<std::optional<std::string>()> publishedAddress = {});
  ~AccessibilityBus();
  AccessibilityBus(const AccessibilityBus&) = delete;
  AccessibilityBus& operator=(const AccessibilityBus&) = delete;

  // The focused object of the application with that process id, and its role; empty when it
  // has none or does not answer by the deadline.
  std::optional<Focus> focused(std::int32_t pid, Clock::time_point deadline);

  // An input request runs between these: while one does, the applications' focus reports are
  // taken and the answers they keep current are reused; outside, nothing is sent to the helper
  // and every read looks afresh.
  void requestBegins();
  void requestEnds();

  // The desktop's accessibility switch was just turned on: until then, applications are still
  // coming onto the bus, and a read about one that is not there yet waits (within its deadline)
  // for it to arrive.
  void expectArrivals(Clock::time_point until);

  // True when the last application asked about is on the bus: a press posted to it may move
  // its focus, and awaitPressHandled is worth its wait.
  bool tracking();
  // A key or button press was just delivered to the application last asked about: its focus is
  // forgotten, and its next focus report (of a control taking the focus) is waited for until
  // the deadline, so that the next read sees where the press put the focus.
  void awaitPressHandled(Clock::time_point deadline);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace velmora::platform::linux_os
