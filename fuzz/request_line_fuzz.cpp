// One request line, end to end: framing and decoding, the argument checks and the operation on
// the scripted desktop. A line either ends the helper (malformed, as documented) or is answered
// by exactly one packet that can be written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/intake_loop.h"
#include "core/json_writer.h"
#include "core/packet_writer.h"
#include "core/request_runner.h"
#include "helper/dispatcher.h"
#include "support/base64_encode.h"
#include "support/scripted_desktop.h"

namespace {

using velmora::testing::ScriptedDesktop;

// A small desktop with something in every corner the operations look at.
void furnish(ScriptedDesktop& desktop) {
  using velmora::platform::Rect;
  using velmora::platform::WindowEntry;
  desktop.permissions = {true, true};
  desktop.uid = 501;
  desktop.displays = {{1, Rect{0, 0, 1280, 800}, 2560, 1600},
                      {2, Rect{1280, 0, 1024, 768}, 1024, 768}};
  desktop.windows = {
      WindowEntry{11, 300, "Editor", "notes.txt", 0, true, Rect{10, 20, 400, 300}},
      WindowEntry{12, 301, "Viewer", "photo", 0, true, Rect{500, 40, 300, 200}},
  };
  desktop.apps[300].localizedName = "Editor";
  desktop.apps[300].launchDate = 1.7e9;
  desktop.apps[301].localizedName = "Viewer";
  desktop.apps[301].launchDate = 1.7e9 + 5;
  desktop.frontmostPid = 300;
  desktop.time.setAutoAdvance(0.05);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  // Mostly the fuzzer writes the decoded JSON and we encode it, so it reaches the operations; one
  // input in eight is taken as the raw line, so framing and base64 are fuzzed too.
  const std::string line =
      data[0] % 8 == 0 ? std::string(bytes) : velmora::testing::base64Encode(bytes);
  if (line.empty()) return 0;
  auto request = velmora::decodeRequestLine(line);
  if (!request) return 0;  // a malformed line ends the helper
  if (request->operation == "cancel") return 0;
  nlohmann::json packet;
  if (!request->args) {
    packet = velmora::errorPacket(request->id, "invalid_request");
  } else {
    ScriptedDesktop desktop;
    furnish(desktop);
    velmora::RequestToken token;
    try {
      packet = velmora::resultPacket(
          request->id, velmora::runOperation(desktop, request->operation, *request->args, token));
    } catch (...) {
      packet =
          velmora::errorPacket(request->id, velmora::errorCode(std::current_exception(), token));
    }
    desktop.joinDeliveries();
  }
  std::string out;
  if (!velmora::appendCompactJson(packet, out)) std::abort();  // the answer would be lost
  return 0;
}
