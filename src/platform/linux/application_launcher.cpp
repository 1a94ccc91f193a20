#include "platform/linux/application_launcher.h"

#include <stdexcept>

namespace velmora::platform::linux_os {

void openApplicationBundle(FileSystem&, const std::string&, const OpenConfiguration&,
                           Completion<std::int32_t> completion) {
  completion(std::nullopt, std::make_exception_ptr(std::runtime_error("launching not built yet")));
}

}  // namespace velmora::platform::linux_os
