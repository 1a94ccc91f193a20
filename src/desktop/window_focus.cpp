#include "desktop/window_focus.h"

#include "core/helper_error.h"

namespace velmora {

// Not available in this build yet: the operation answers as a failure.
bool focusExpectedWindow(platform::Platform&, const nlohmann::json&, const RequestToken&) {
  throw HelperError::operationFailed;
}

}  // namespace velmora
