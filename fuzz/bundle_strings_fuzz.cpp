// Bundle files come from whoever installed the application: the localized strings table and the
// information dictionary readers must take any bytes without crashing or running away.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/linux/strings_table.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)velmora::platform::linux_os::parseStringsTable(bytes);
  (void)velmora::platform::linux_os::parsePropertyListDictionary(bytes);
  return 0;
}
