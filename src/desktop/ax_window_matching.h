// Ties a window-server window to its Accessibility window element.
#pragma once

#include <optional>
#include <string>

#include "desktop/bounds_record.h"
#include "platform/platform.h"

namespace velmora {

// Every Accessibility read is bounded by this messaging timeout on the element it reads.
inline constexpr double axMessagingTimeoutSeconds = 0.25;
// Window-server and Accessibility bounds of one window may differ by this much per field.
inline constexpr std::int64_t axBoundsTolerance = 2;

// Sets the messaging timeout, then reads; a timeout that cannot be set fails the read.
template <class Read>
auto boundedRead(platform::Accessibility& ax, const platform::AxElement& element, Read&& read)
    -> decltype(read()) {
  if (!ax.setMessagingTimeout(element, axMessagingTimeoutSeconds)) return {};
  return read();
}

// The application's window whose bounds agree with `bounds` within the tolerance: the one whose
// title equals `title` exactly if there is one, else the first in the application's order.
std::optional<platform::AxElement> matchingAxWindow(platform::Accessibility& ax,
                                                    const platform::AxElement& appElement,
                                                    const BoundsRecord& bounds,
                                                    const std::string& title);

}  // namespace velmora
