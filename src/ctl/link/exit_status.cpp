#include "ctl/link/exit_status.h"

#include <array>
#include <utility>

namespace velmora::ctl {

int exitStatusForWireCode(std::string_view code) {
  static constexpr std::array<std::pair<std::string_view, int>, 6> codes{{
      {"canceled", exitCanceled},
      {"permission_accessibility_required", exitAccessibility},
      {"permission_screen_recording_required", exitScreenRecording},
      {"permission_secure_input_active", exitSecureInput},
      {"invalid_request", exitInvalidRequest},
      {"operation_failed", exitOperationFailed},
  }};
  for (const auto& [name, status] : codes) {
    if (name == code) return status;
  }
  return exitOperationFailed;
}

}  // namespace velmora::ctl
