#include "apps/app_enumeration.h"

#include "core/helper_error.h"

namespace velmora {

// Not available in this build yet: the operation answers as a failure.
std::vector<InstalledAppRecord> enumerateInstalledApps(platform::Platform&) {
  throw HelperError::operationFailed;
}

}  // namespace velmora
