#include "platform/linux/bus_control.h"

#include <memory>

namespace velmora::platform::linux_os {
namespace {

class BusElement final : public AxElement::Handle {
 public:
  BusElement(std::int32_t pid, AccessibilityBus::Focus focus)
      : pid_(pid), focus_(std::move(focus)) {}
  bool sameAs(const Handle& other) const override {
    const auto* element = dynamic_cast<const BusElement*>(&other);
    return element && element->pid_ == pid_ && element->focus_.object == focus_.object;
  }
  std::uint32_t role() const { return focus_.role; }

 private:
  std::int32_t pid_;
  AccessibilityBus::Focus focus_;
};

}  // namespace

std::optional<AxElement> focusedControl(AccessibilityBus& bus, std::int32_t pid,
                                        AccessibilityBus::Clock::time_point deadline) {
  auto focus = bus.focused(pid, deadline);
  if (!focus) return std::nullopt;
  return AxElement(std::make_shared<const BusElement>(pid, std::move(*focus)));
}

bool isBusControl(const AxElement& element) {
  return dynamic_cast<const BusElement*>(element.handle()) != nullptr;
}

std::optional<std::string> controlSubrole(const AxElement& element) {
  const auto* control = dynamic_cast<const BusElement*>(element.handle());
  if (!control || control->role() != passwordTextRole) return std::nullopt;
  return std::string("AXSecureTextField");
}

}  // namespace velmora::platform::linux_os
