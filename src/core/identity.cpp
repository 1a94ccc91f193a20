#include "core/identity.h"

namespace velmora {

std::optional<nlohmann::json> inspectIdentity(platform::Platform& platform) {
  const std::uint32_t uid = platform.process().effectiveUserId();
  if (uid == 0) return std::nullopt;
  const auto look = platform.beginIdentityLook();
  if (const auto session = platform.windowServer().currentSessionDictionary()) {
    if (session->userId && *session->userId != static_cast<std::int64_t>(uid)) return std::nullopt;
    if (session->onConsole && !*session->onConsole) return std::nullopt;
  }
  // Filled member by member: an initializer list would build and copy a pair for each.
  nlohmann::json identity(nlohmann::json::value_t::object);
  auto& members = *identity.get_ptr<nlohmann::json::object_t*>();
  members.emplace("uid", uid);
  members.emplace("consoleSession", true);
  members.emplace("elevated", false);
  members.emplace("accessibilityGranted", platform.accessibility().isProcessTrusted());
  members.emplace("screenRecordingGranted", platform.windowServer().preflightScreenCaptureAccess());
  return identity;
}

}  // namespace velmora
