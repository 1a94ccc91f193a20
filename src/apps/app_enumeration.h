// The installed applications the host may show and launch, in their final order.
#pragma once

#include <vector>

#include "apps/installed_app_record.h"
#include "platform/platform.h"

namespace velmora {

std::vector<InstalledAppRecord> enumerateInstalledApps(platform::Platform& platform);

}  // namespace velmora
