// One request line, end to end: framing and decoding, the argument checks and the operation on
// the scripted desktop. A line either ends the helper (malformed, as documented) or is answered
// by exactly one packet that can be written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/globals.h"
#include "core/intake_loop.h"
#include "core/json_writer.h"
#include "core/packet_writer.h"
#include "core/request_runner.h"
#include "helper/dispatcher.h"
#include "support/base64_encode.h"
#include "support/scripted_desktop.h"

namespace {

using velmora::testing::ScriptedDesktop;

constexpr std::int32_t hostPid = 77;  // the helper's parent

// A small desktop with something in every corner the operations look at: windows of the model,
// with their Accessibility elements, so an expected window is found, focused and typed into.
void furnish(ScriptedDesktop& desktop) {
  using velmora::platform::Rect;
  desktop.permissions = {true, true};
  desktop.uid = 501;
  desktop.displays = {{1, Rect{0, 0, 1280, 800}, 2560, 1600},
                      {2, Rect{1280, 0, 1024, 768}, 1024, 768}};
  velmora::platform::RunningApplication editor;
  editor.localizedName = "Editor";
  editor.bundleIdentifier = "org.example.editor";
  editor.launchDate = 1.7e9;
  desktop.addApp(300, editor);
  velmora::platform::RunningApplication viewer;
  viewer.localizedName = "Viewer";
  viewer.launchDate = 1.7e9 + 5;
  desktop.addApp(301, viewer);
  velmora::platform::RunningApplication host;
  host.localizedName = "Host";
  host.launchDate = 1.7e9 - 60;
  desktop.addApp(hostPid, host);
  // Back to front: the host's own window, a window with no element, a minimized one, then the
  // viewer's and the editor's.
  desktop.addWindow({.number = 14, .pid = hostPid, .title = "Host", .bounds = {0, 0, 1280, 800}});
  desktop.addWindow(
      {.number = 15, .pid = 301, .title = "", .bounds = {700, 400, 200, 100}, .accessible = false});
  desktop.addWindow({.number = 13, .pid = 301, .title = "hidden", .bounds = {50, 50, 100, 100}});
  desktop.minimize(13);
  desktop.addWindow({.number = 12, .pid = 301, .title = "photo", .bounds = {500, 40, 300, 200}});
  desktop.addWindow({.number = 11, .pid = 300, .title = "notes.txt", .bounds = {10, 20, 400, 300}});
  desktop.focusWindow(11);
  desktop.frontmostPid = 300;
  desktop.pointer = velmora::platform::Point{60, 70};
  // One installed application, which launches as the editor's process.
  const std::string bundle = "/Applications/Editor.app";
  desktop.files.addDirectory(bundle);
  desktop.files.addFile(bundle + "/Contents/MacOS/editor", true);
  desktop.bundles[bundle] = {
      .infoDictionary =
          velmora::platform::InfoDictionary{{"CFBundleIdentifier", "org.example.editor"},
                                            {"CFBundleName", "Editor"},
                                            {"NSHumanReadableCopyright", "Example Software"}},
      .localizedInfoDictionary =
          velmora::platform::InfoDictionary{{"CFBundleDisplayName", "Éditeur"}},
      .executablePath = bundle + "/Contents/MacOS/editor"};
  desktop.launchResult.value = 300;
  desktop.time.setAutoAdvance(0.05);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  velmora::installGlobals(hostPid);  // the protected, blocked and key-name tables, as at start-up
  return 0;
}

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
  if (!request->argsIsObject) {
    packet = velmora::errorPacket(request->id, "invalid_request");
  } else {
    // The intake's scan took the text; the parser reading the arguments must take it too.
    const auto args = velmora::requestArgs(*request);
    if (!args) std::abort();
    ScriptedDesktop desktop;
    furnish(desktop);
    velmora::RequestToken token;
    try {
      packet = velmora::resultPacket(
          request->id, velmora::runOperation(desktop, request->operation, *args, token));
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
