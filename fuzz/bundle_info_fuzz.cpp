// Bundle files come from whoever installed the application. Info.plist (XML or binary) and
// InfoPlist.strings (text, XML or binary; UTF-8 or UTF-16 with a byte-order mark) go through the
// readers, and now and then through a whole bundle on disk, read and judged as the application
// list does. No crash, no leak, and every text that comes out is valid UTF-8.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "apps/bundle_catalogue.h"
#include "core/globals.h"
#include "core/json_writer.h"
#include "platform/linux/posix_file_system.h"
#include "platform/linux/strings_table.h"
#include "platform/utf8.h"

namespace {

namespace linux_os = velmora::platform::linux_os;

void check(bool condition) {
  if (!condition) std::abort();
}

bool validUtf8(std::string_view text) { return velmora::platform::isValidUtf8(text); }

void checkDictionary(const std::optional<velmora::platform::InfoDictionary>& dictionary) {
  if (!dictionary) return;
  for (const auto& [key, value] : *dictionary) {
    check(validUtf8(key));
    if (value) check(validUtf8(*value));
  }
}

// One bundle folder, made once; each input rewrites its Info.plist and English strings table.
struct Bundle {
  std::string root;
  std::string path;
  std::string infoPlist;
  std::string strings;
};
const Bundle* bundle = nullptr;

void writeFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  check(static_cast<bool>(out));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  velmora::installGlobals(77);  // the protected and blocked identifiers, as at start-up
  const char* tmp = std::getenv("TMPDIR");
  std::string root =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/velmora-bundle-fuzz-XXXXXX";
  check(::mkdtemp(root.data()) != nullptr);
  static Bundle made;
  made.root = root;
  made.path = root + "/Fuzz.app";
  for (const char* folder : {"", "/Contents", "/Contents/MacOS", "/Contents/Resources",
                             "/Contents/Resources/en.lproj"}) {
    check(::mkdir((made.path + folder).c_str(), 0700) == 0);
  }
  writeFile(made.path + "/Contents/MacOS/Fuzz", "#!/bin/sh\n");
  check(::chmod((made.path + "/Contents/MacOS/Fuzz").c_str(), 0700) == 0);
  made.infoPlist = made.path + "/Contents/Info.plist";
  made.strings = made.path + "/Contents/Resources/en.lproj/InfoPlist.strings";
  bundle = &made;
  std::atexit([] { std::filesystem::remove_all(bundle->root); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  // Byte 0 odd: a whole bundle. Two more bytes (little-endian) give the Info.plist's length;
  // what follows it is the strings table.
  if (data[0] & 1) {
    if (rest.size() < 2) return 0;
    const std::size_t split = std::min<std::size_t>(
        static_cast<unsigned char>(rest[0]) |
            static_cast<std::size_t>(static_cast<unsigned char>(rest[1])) << 8,
        rest.size() - 2);
    const std::string_view files = rest.substr(2);
    writeFile(bundle->infoPlist, files.substr(0, split));
    writeFile(bundle->strings, files.substr(split));
    linux_os::PosixFileSystem fileSystem({"en"});
    if (const auto record = velmora::inspectAppBundle(fileSystem, bundle->path, "applications")) {
      std::string out;
      check(velmora::appendCompactJson(record->json(), out));
    }
    return 0;
  }
  const std::string text = linux_os::decodeTextFile(rest);
  check(validUtf8(text));
  checkDictionary(linux_os::parseStringsTable(rest));
  checkDictionary(linux_os::parsePropertyListDictionary(rest));
  checkDictionary(linux_os::parsePropertyListDictionary(text));
  return 0;
}
