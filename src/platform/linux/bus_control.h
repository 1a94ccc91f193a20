// An application's focused control as the accessibility bus (AT-SPI) names it, as an element of
// the Accessibility service: what every Linux backend answers from the bus, whatever its windows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/linux/accessibility_bus.h"
#include "platform/platform.h"

namespace velmora::platform::linux_os {

// The application's focused control, with the role it had when found; empty when the bus has
// none for it by the deadline.
std::optional<AxElement> focusedControl(AccessibilityBus& bus, std::int32_t pid,
                                        AccessibilityBus::Clock::time_point deadline);
// True for an element focusedControl made.
bool isBusControl(const AxElement& element);
// "AXSecureTextField" for a password entry (the one secure text field); empty for any other
// element: other controls have no subrole here.
std::optional<std::string> controlSubrole(const AxElement& element);

}  // namespace velmora::platform::linux_os
