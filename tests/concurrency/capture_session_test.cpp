// A capture through the whole helper, as the host sees it: the packet line carries the file as
// base64, and a cancelled capture reaches the backend.
#include <gtest/gtest.h>

#include <thread>

#include "capture/decoded_png.h"
#include "core/base64_decode.h"
#include "support/helper_session.h"
#include "support/scripted_desktop.h"

namespace velmora {
namespace {

using nlohmann::json;

class CaptureSession : public ::testing::Test {
 protected:
  CaptureSession() {
    desktop.permissions.screenCapture = true;
    desktop.displays = {{1, {0, 0, 1280, 800}, 1280, 800}};
    desktop.shareableContentResult.value = platform::ShareableContent{.displays = {1}};
  }
  static json capture(const std::string& id) {
    return {{"id", id}, {"operation", "capture"}, {"args", {{"displayId", "main"}}}};
  }
  testing::ScriptedDesktop desktop;
};

TEST_F(CaptureSession, TheResultLineCarriesTheFileAsBase64) {
  auto frame = std::make_shared<platform::Image>();
  frame->width = 1280;
  frame->height = 800;
  frame->bytesPerRow = 4 * 1280;
  frame->pixels.resize(4 * 1280 * 800);
  for (std::size_t i = 0; i < frame->pixels.size(); ++i) {
    frame->pixels[i] = static_cast<std::uint8_t>((i / 4) % 1280 * 3 + i % 4 * 50);
  }
  desktop.displayImages[1] = {.value = frame, .delivery = testing::Delivery::otherThread};
  testing::HelperSession helper(desktop);
  ASSERT_EQ(helper.nextPacket(), (json{{"ready", true}}));
  const auto id = testing::requestId(1);
  helper.send(capture(id));
  const auto packet = helper.nextPacket();
  ASSERT_TRUE(packet);
  EXPECT_EQ((*packet)["id"], id);
  EXPECT_EQ((*packet)["ok"], true);
  const auto& result = (*packet)["result"];
  EXPECT_EQ(result["pixelWidth"], 1280);
  const auto file = base64Decode(result["png"].get<std::string>());
  ASSERT_TRUE(file);
  const auto decoded = testing::decodePng(*file);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->rgb, testing::rgbOf(*frame));
}

TEST_F(CaptureSession, ACancelledCaptureIsAnsweredAndReleasedAtTheBackend) {
  for (const auto path : {platform::CapturePath::screenshot, platform::CapturePath::stream}) {
    desktop.capturePath = path;
    desktop.displayImages[1] = {.delivery = testing::Delivery::never};
    desktop.displayStreams[1] = {};
    testing::HelperSession helper(desktop);
    helper.nextPacket();
    const auto id = testing::requestId(2);
    // The host cancels once the capture has started; a short line never fills the pipe, so
    // sending from the worker does not block it.
    // Slices pass on the virtual clock; each also takes a millisecond of real time, so the ten
    // seconds of the timeout leave the intake ample time to read the cancel.
    desktop.onCall = [&](const std::string& call) {
      if (call == "clock.waitFor") std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (call.starts_with("screenCapture.captureScreenshot") ||
          call.starts_with("stream.startCapture")) {
        helper.send({{"id", id}, {"operation", "cancel"}});
      }
    };
    helper.send(capture(id));
    EXPECT_EQ(helper.nextPacket(), (json{{"id", id}, {"ok", false}, {"error", "canceled"}}));
    EXPECT_TRUE(desktop.called(path == platform::CapturePath::screenshot
                                   ? "screenCapture.releaseScreenshot(display 1)"
                                   : "stream.release(display 1)"));
    desktop.locked([&] { desktop.onCall = nullptr; });
  }
}

}  // namespace
}  // namespace velmora
