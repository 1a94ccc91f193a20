#include "core/identity.h"

namespace velmora {

std::optional<nlohmann::json> inspectIdentity(platform::Platform& platform) {
  const std::uint32_t uid = platform.process().effectiveUserId();
  if (uid == 0) return std::nullopt;
  if (const auto session = platform.windowServer().currentSessionDictionary()) {
    if (session->userId && *session->userId != static_cast<std::int64_t>(uid)) return std::nullopt;
    if (session->onConsole && !*session->onConsole) return std::nullopt;
  }
  return nlohmann::json{
      {"uid", uid},
      {"consoleSession", true},
      {"elevated", false},
      {"accessibilityGranted", platform.accessibility().isProcessTrusted()},
      {"screenRecordingGranted", platform.windowServer().preflightScreenCaptureAccess()},
  };
}

}  // namespace velmora
