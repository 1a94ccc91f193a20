#include "input/input_operation.h"

#include "core/helper_error.h"

namespace velmora {

// Not available in this build yet: the operation answers as a failure.
nlohmann::json injectInput(platform::Platform&, const nlohmann::json&, const RequestToken&) {
  throw HelperError::operationFailed;
}

}  // namespace velmora
