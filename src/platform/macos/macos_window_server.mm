// The CoreGraphics window server: the window list, window levels, displays, the login session
// and the screen-capture permission.
#include <CoreGraphics/CoreGraphics.h>

#include <limits>

#include "platform/macos/cf_ref.h"
#include "platform/macos/cf_values.h"
#include "platform/macos/macos_services.h"

namespace velmora::platform::macos {

namespace {

template <class Int>
std::optional<Int> narrowed(std::optional<std::int64_t> value) {
  if (!value || *value < std::numeric_limits<Int>::min() ||
      *value > std::numeric_limits<Int>::max()) {
    return std::nullopt;
  }
  return static_cast<Int>(*value);
}

// One window-list entry; a key that is missing or holds another type stays empty.
WindowEntry entryOf(CFDictionaryRef info) {
  WindowEntry entry;
  entry.number = narrowed<std::uint32_t>(integerOf(valueAt(info, kCGWindowNumber)));
  entry.ownerPid = narrowed<std::int32_t>(integerOf(valueAt(info, kCGWindowOwnerPID)));
  entry.ownerName = stringOf(valueAt(info, kCGWindowOwnerName));
  entry.name = stringOf(valueAt(info, kCGWindowName));
  entry.layer = integerOf(valueAt(info, kCGWindowLayer));
  entry.isOnscreen = booleanOf(valueAt(info, kCGWindowIsOnscreen));
  const CFTypeRef bounds = valueAt(info, kCGWindowBounds);
  CGRect rect{};
  if (bounds && CFGetTypeID(bounds) == CFDictionaryGetTypeID() &&
      CGRectMakeWithDictionaryRepresentation(static_cast<CFDictionaryRef>(bounds), &rect)) {
    entry.bounds = Rect{rect.origin.x, rect.origin.y, rect.size.width, rect.size.height};
  }
  return entry;
}

// CGWindowListCopyWindowInfo, whose list follows the Copy rule. An item that is not a
// dictionary is no window.
std::optional<std::vector<WindowEntry>> copyWindowList(CGWindowListOption options,
                                                       CGWindowID relativeTo) {
  const auto list = CfRef<CFArrayRef>::adopt(CGWindowListCopyWindowInfo(options, relativeTo));
  if (!list || CFGetTypeID(list.get()) != CFArrayGetTypeID()) return std::nullopt;
  std::vector<WindowEntry> entries;
  const CFIndex count = CFArrayGetCount(list.get());
  entries.reserve(static_cast<std::size_t>(count));
  for (CFIndex i = 0; i < count; ++i) {
    const CFTypeRef item = CFArrayGetValueAtIndex(list.get(), i);
    if (!item || CFGetTypeID(item) != CFDictionaryGetTypeID()) continue;
    entries.push_back(entryOf(static_cast<CFDictionaryRef>(item)));
  }
  return entries;
}

}  // namespace

// CGWindowListCopyWindowInfo(kCGWindowListOptionOnScreenOnly |
// kCGWindowListExcludeDesktopElements, kCGNullWindowID): options 17, front to back
std::optional<std::vector<WindowEntry>> MacWindowServer::onScreenWindows() {
  return copyWindowList(kCGWindowListOptionOnScreenOnly | kCGWindowListExcludeDesktopElements,
                        kCGNullWindowID);
}

// CGWindowListCopyWindowInfo(kCGWindowListOptionIncludingWindow, number): option 8
std::optional<std::vector<WindowEntry>> MacWindowServer::windowIncluding(std::uint32_t number) {
  return copyWindowList(kCGWindowListOptionIncludingWindow, number);
}

// CGWindowLevelForKey(kCGModalPanelWindowLevelKey): key 10
std::int64_t MacWindowServer::modalPanelWindowLevel() {
  return CGWindowLevelForKey(kCGModalPanelWindowLevelKey);
}

// CGGetActiveDisplayList(0, NULL, &count)
std::optional<std::uint32_t> MacWindowServer::activeDisplayCount() {
  std::uint32_t count = 0;
  if (CGGetActiveDisplayList(0, nullptr, &count) != kCGErrorSuccess) return std::nullopt;
  return count;
}

// CGGetActiveDisplayList(max, buffer, &count); the count may shrink
std::optional<std::vector<std::uint32_t>> MacWindowServer::activeDisplayList(
    std::uint32_t maxDisplays) {
  std::vector<CGDirectDisplayID> displays(maxDisplays, 0);
  std::uint32_t count = 0;
  if (CGGetActiveDisplayList(maxDisplays, displays.data(), &count) != kCGErrorSuccess) {
    return std::nullopt;
  }
  displays.resize(std::min(count, maxDisplays));
  return std::vector<std::uint32_t>(displays.begin(), displays.end());
}

// CGMainDisplayID
std::uint32_t MacWindowServer::mainDisplayId() { return CGMainDisplayID(); }

// CGDisplayBounds: global desktop points
Rect MacWindowServer::displayBounds(std::uint32_t displayId) {
  const CGRect rect = CGDisplayBounds(displayId);
  return Rect{rect.origin.x, rect.origin.y, rect.size.width, rect.size.height};
}

// CGDisplayPixelsWide
std::uint64_t MacWindowServer::displayPixelsWide(std::uint32_t displayId) {
  return CGDisplayPixelsWide(displayId);
}

// CGDisplayPixelsHigh
std::uint64_t MacWindowServer::displayPixelsHigh(std::uint32_t displayId) {
  return CGDisplayPixelsHigh(displayId);
}

// CGSessionCopyCurrentDictionary: kCGSessionUserIDKey, kCGSessionOnConsoleKey
std::optional<SessionDictionary> MacWindowServer::currentSessionDictionary() {
  const auto session = CfRef<CFDictionaryRef>::adopt(CGSessionCopyCurrentDictionary());
  if (!session || CFGetTypeID(session.get()) != CFDictionaryGetTypeID()) return std::nullopt;
  SessionDictionary out;
  out.userId = integerOf(valueAt(session.get(), kCGSessionUserIDKey));
  out.onConsole = booleanOf(valueAt(session.get(), kCGSessionOnConsoleKey));
  return out;
}

// CGPreflightScreenCaptureAccess: never prompts
bool MacWindowServer::preflightScreenCaptureAccess() { return CGPreflightScreenCaptureAccess(); }

}  // namespace velmora::platform::macos
