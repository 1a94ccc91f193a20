// The helper's desktop on macOS: the Accessibility API, the CoreGraphics window server and
// Quartz events, the AppKit workspace, ScreenCaptureKit, Foundation's file and bundle services.
// Plain C++, so main.cpp can choose it; the services themselves live in the .mm files.
#pragma once

#include <memory>

#include "platform/platform.h"

namespace velmora::platform::macos {

// True when the process belongs to a window-server login session (the desktop the backend
// observes); a process started outside one (over ssh, say) has none.
bool windowServerReachable();

std::unique_ptr<Platform> createPlatform();

}  // namespace velmora::platform::macos
