#include "input/input_operation.h"

#include "core/helper_error.h"
#include "input/event_player.h"
#include "input/input_script.h"

namespace velmora {

nlohmann::json injectInput(platform::Platform& platform, const nlohmann::json& args,
                           const RequestToken& token) {
  if (!platform.accessibility().isProcessTrusted()) {
    throw HelperError::accessibilityPermissionRequired;
  }
  // The whole script is checked before any event source exists.
  const InputScript script = readInputScript(args);
  const std::size_t posted = playInputScript(platform, script, token);
  return {{"observedEventCount", posted}};
}

}  // namespace velmora
