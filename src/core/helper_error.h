// The helper's error type: the six failures the host can tell apart. Operations throw the
// enumerator itself; anything else that escapes an operation is a platform error.
#pragma once

#include <string_view>

namespace velmora {

enum class HelperError {
  canceled,
  accessibilityPermissionRequired,
  screenRecordingPermissionRequired,
  secureInputActive,
  invalidRequest,
  operationFailed,
};

// The text that travels on the wire for each case.
constexpr std::string_view wireCode(HelperError error) {
  switch (error) {
    case HelperError::canceled:
      return "canceled";
    case HelperError::accessibilityPermissionRequired:
      return "permission_accessibility_required";
    case HelperError::screenRecordingPermissionRequired:
      return "permission_screen_recording_required";
    case HelperError::secureInputActive:
      return "permission_secure_input_active";
    case HelperError::invalidRequest:
      return "invalid_request";
    case HelperError::operationFailed:
      return "operation_failed";
  }
  return "operation_failed";
}

}  // namespace velmora
