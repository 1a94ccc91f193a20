#include "apps/app_launch.h"

#include "core/helper_error.h"

namespace velmora {

// Not available in this build yet: the operation answers as a failure.
nlohmann::json launchInstalledApp(platform::Platform&, const nlohmann::json&, const RequestToken&) {
  throw HelperError::operationFailed;
}

}  // namespace velmora
