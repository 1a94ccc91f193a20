#include "desktop/window_listing.h"

#include "core/helper_error.h"

namespace velmora {

// Not available in this build yet: the operation answers as a failure.
nlohmann::json listWindows(platform::Platform&, std::int64_t, const RequestToken&) {
  throw HelperError::operationFailed;
}

}  // namespace velmora
