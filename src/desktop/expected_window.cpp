#include "desktop/expected_window.h"

#include "core/helper_error.h"

namespace velmora {

// Not available in this build yet: the operation answers as a failure.
nlohmann::json observeExpectedWindow(platform::Platform&, const nlohmann::json&, bool, bool) {
  throw HelperError::operationFailed;
}

}  // namespace velmora
