#include "desktop/display_listing.h"

#include "core/helper_error.h"

namespace velmora {

// Not available in this build yet: the operation answers as a failure.
nlohmann::json listDisplays(platform::Platform&) { throw HelperError::operationFailed; }

}  // namespace velmora
