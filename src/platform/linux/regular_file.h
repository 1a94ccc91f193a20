// Reading one small regular file whole, safely inside folders other users may write to.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace velmora::platform::linux_os {

// The bytes of a regular file of at most maxBytes, the last path component not followed, opened
// without blocking (a FIFO planted where a file is expected cannot hold the open); empty when it
// is missing, is no regular file or is larger.
std::optional<std::string> readRegularFile(const std::string& path, std::size_t maxBytes);

}  // namespace velmora::platform::linux_os
