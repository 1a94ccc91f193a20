// The Accessibility service: AXUIElement references of applications and their elements, read
// with the messaging timeout the callers set. Every read is typed: a failed read and a value of
// another type are both empty.
#include <ApplicationServices/ApplicationServices.h>

#include "platform/macos/cf_ref.h"
#include "platform/macos/cf_values.h"
#include "platform/macos/macos_services.h"

namespace velmora::platform::macos {

namespace {

class MacElement final : public AxElement::Handle {
 public:
  explicit MacElement(CfRef<AXUIElementRef> ref) : ref_(std::move(ref)) {}
  // Two references name the same element when CFEqual says so.
  bool sameAs(const Handle& other) const override {
    const auto* element = dynamic_cast<const MacElement*>(&other);
    return element && CFEqual(ref_.get(), element->ref_.get());
  }
  AXUIElementRef ref() const { return ref_.get(); }

 private:
  CfRef<AXUIElementRef> ref_;
};

AXUIElementRef refOf(const AxElement& element) {
  const auto* mac = dynamic_cast<const MacElement*>(element.handle());
  return mac ? mac->ref() : nullptr;
}

AxElement elementOf(CfRef<AXUIElementRef> ref) {
  if (!ref) return {};
  return AxElement(std::make_shared<const MacElement>(std::move(ref)));
}

// AXUIElementCopyAttributeValue: any status but success is a failed read. The value follows the
// Copy rule, so it is adopted.
CfRef<CFTypeRef> copyAttribute(const AxElement& element, std::string_view attribute) {
  const AXUIElementRef ref = refOf(element);
  const auto name = cfString(attribute);
  if (!ref || !name) return {};
  CFTypeRef value = nullptr;
  const AXError status = AXUIElementCopyAttributeValue(ref, name.get(), &value);
  auto owned = CfRef<CFTypeRef>::adopt(value);
  if (status != kAXErrorSuccess) return {};
  return owned;
}

template <class Value>
std::optional<Value> copyValue(const AxElement& element, std::string_view attribute,
                               AXValueType type) {
  const auto value = copyAttribute(element, attribute);
  if (!value || CFGetTypeID(value.get()) != AXValueGetTypeID()) return std::nullopt;
  const auto axValue = static_cast<AXValueRef>(value.get());
  Value out{};
  if (AXValueGetType(axValue) != type || !AXValueGetValue(axValue, type, &out)) {
    return std::nullopt;
  }
  return out;
}

}  // namespace

// AXIsProcessTrusted
bool MacAccessibility::isProcessTrusted() { return AXIsProcessTrusted() != 0; }

// AXUIElementCreateApplication
AxElement MacAccessibility::createApplication(std::int32_t pid) {
  return elementOf(CfRef<AXUIElementRef>::adopt(AXUIElementCreateApplication(pid)));
}

// AXUIElementSetMessagingTimeout
bool MacAccessibility::setMessagingTimeout(const AxElement& element, double seconds) {
  const AXUIElementRef ref = refOf(element);
  return ref && AXUIElementSetMessagingTimeout(ref, static_cast<float>(seconds)) == kAXErrorSuccess;
}

// AXUIElementCopyAttributeValue, a CFString ("AXTitle", "AXSubrole")
std::optional<std::string> MacAccessibility::copyString(const AxElement& element,
                                                        std::string_view attribute) {
  const auto value = copyAttribute(element, attribute);
  return stringOf(value.get());
}

// AXUIElementCopyAttributeValue, a CFBoolean ("AXMinimized", "AXEnabled")
std::optional<bool> MacAccessibility::copyBool(const AxElement& element,
                                               std::string_view attribute) {
  const auto value = copyAttribute(element, attribute);
  return booleanOf(value.get());
}

// AXUIElementCopyAttributeValue, an AXUIElement ("AXFocusedWindow", "AXFocusedUIElement")
std::optional<AxElement> MacAccessibility::copyElement(const AxElement& element,
                                                       std::string_view attribute) {
  auto value = copyAttribute(element, attribute);
  if (!value || CFGetTypeID(value.get()) != AXUIElementGetTypeID()) return std::nullopt;
  // The copied reference becomes the element's own.
  auto ref = CfRef<AXUIElementRef>::retain(static_cast<AXUIElementRef>(value.get()));
  return elementOf(std::move(ref));
}

// AXUIElementCopyAttributeValue, a CFArray of AXUIElements ("AXWindows"). An item of another
// type is left out; the others still serve.
std::optional<std::vector<AxElement>> MacAccessibility::copyElements(const AxElement& element,
                                                                     std::string_view attribute) {
  const auto value = copyAttribute(element, attribute);
  if (!value || CFGetTypeID(value.get()) != CFArrayGetTypeID()) return std::nullopt;
  const auto array = static_cast<CFArrayRef>(value.get());
  std::vector<AxElement> elements;
  const CFIndex count = CFArrayGetCount(array);
  elements.reserve(static_cast<std::size_t>(count));
  for (CFIndex i = 0; i < count; ++i) {
    const CFTypeRef item = CFArrayGetValueAtIndex(array, i);
    if (!item || CFGetTypeID(item) != AXUIElementGetTypeID()) continue;
    // Got from the array: retained to outlive it.
    elements.push_back(elementOf(CfRef<AXUIElementRef>::retain(static_cast<AXUIElementRef>(item))));
  }
  return elements;
}

// AXUIElementCopyAttributeValue, an AXValue of type 1, AXValueGetValue ("AXPosition")
std::optional<Point> MacAccessibility::copyPoint(const AxElement& element,
                                                 std::string_view attribute) {
  const auto point = copyValue<CGPoint>(element, attribute, kAXValueCGPointType);
  if (!point) return std::nullopt;
  return Point{point->x, point->y};
}

// AXUIElementCopyAttributeValue, an AXValue of type 2, AXValueGetValue ("AXSize")
std::optional<Size> MacAccessibility::copySize(const AxElement& element,
                                               std::string_view attribute) {
  const auto size = copyValue<CGSize>(element, attribute, kAXValueCGSizeType);
  if (!size) return std::nullopt;
  return Size{size->width, size->height};
}

// AXUIElementPerformAction ("AXRaise"); the status is not read
void MacAccessibility::performAction(const AxElement& element, std::string_view action) {
  const AXUIElementRef ref = refOf(element);
  const auto name = cfString(action);
  if (ref && name) AXUIElementPerformAction(ref, name.get());
}

// AXUIElementSetAttributeValue to kCFBooleanTrue or kCFBooleanFalse ("AXMain", "AXFocused");
// the status is not read
void MacAccessibility::setBoolAttribute(const AxElement& element, std::string_view attribute,
                                        bool value) {
  const AXUIElementRef ref = refOf(element);
  const auto name = cfString(attribute);
  if (ref && name) {
    AXUIElementSetAttributeValue(ref, name.get(), value ? kCFBooleanTrue : kCFBooleanFalse);
  }
}

}  // namespace velmora::platform::macos
