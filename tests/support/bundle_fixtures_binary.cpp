// The binary property-list form of a fixture's Info.plist, made by the same library that reads it.
#include <plist/plist.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace velmora::testing {

std::string binaryPlistOf(const std::string& xml) {
  plist_t root = nullptr;
  plist_from_xml(xml.data(), static_cast<std::uint32_t>(xml.size()), &root);
  if (root == nullptr) throw std::runtime_error("fixture Info.plist does not parse");
  char* bytes = nullptr;
  std::uint32_t length = 0;
  plist_to_bin(root, &bytes, &length);
  plist_free(root);
  std::string binary(bytes, length);
  std::free(bytes);
  return binary;
}

}  // namespace velmora::testing
