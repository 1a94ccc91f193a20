// One still frame of a display or a window, through whichever capture path the backend serves.
#pragma once

#include <cstdint>
#include <memory>

#include "core/request_token.h"
#include "platform/platform.h"

namespace velmora {

inline constexpr double captureTimeoutSeconds = 10;

// The frame of the filter at pixelWidth x pixelHeight (the frame's own size is what the backend
// delivers). HelperError::operationFailed for a size that is not positive or above
// maxPixelCount (before any capture call), a capture that cannot start, a frame that cannot be
// converted, or no frame within captureTimeoutSeconds; HelperError::canceled when the token is
// cancelled; a platform error as the platform reported it. A capture given up on is released, so
// the backend stops it.
std::shared_ptr<platform::Image> captureFilterToCgImage(
    platform::Platform& platform, const platform::ContentFilter& filter, std::int64_t pixelWidth,
    std::int64_t pixelHeight, bool ignoreWindowShadow, const RequestToken& token);

}  // namespace velmora
