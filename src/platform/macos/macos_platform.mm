#include "platform/macos/macos_platform.h"

#include <CoreGraphics/CoreGraphics.h>

#include "platform/macos/cf_ref.h"
#include "platform/macos/macos_services.h"

namespace velmora::platform::macos {

// CGSessionCopyCurrentDictionary
bool windowServerReachable() {
  return static_cast<bool>(CfRef<CFDictionaryRef>::adopt(CGSessionCopyCurrentDictionary()));
}

std::unique_ptr<Platform> createPlatform() { return std::make_unique<MacPlatform>(); }

}  // namespace velmora::platform::macos
