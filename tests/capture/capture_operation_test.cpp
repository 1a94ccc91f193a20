// The "capture" operation on the scripted desktop: the order of its checks, display selection,
// window captures bracketed by two observations, the scale rule and the result.
#include "capture/capture_operation.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "capture/decoded_png.h"
#include "core/base64_decode.h"
#include "core/helper_error.h"
#include "core/json_writer.h"
#include "support/scripted_desktop.h"

namespace velmora {
namespace {

using nlohmann::json;
using platform::ContentFilter;
using testing::ScriptedDesktop;

// A frame whose every pixel differs, so a decoded file shows any pixel out of place.
std::shared_ptr<const platform::Image> patternImage(std::int64_t width, std::int64_t height) {
  auto image = std::make_shared<platform::Image>();
  image->width = width;
  image->height = height;
  image->bytesPerRow = 4 * width + 8;  // padded rows, as a backend may deliver them
  image->pixels.resize(static_cast<std::size_t>(image->bytesPerRow * height));
  for (std::size_t i = 0; i < image->pixels.size(); ++i) {
    image->pixels[i] = static_cast<std::uint8_t>(i * 7 + i / 13);
  }
  return image;
}

class CaptureOperation : public ::testing::Test {
 protected:
  CaptureOperation() {
    desktop.permissions.screenCapture = true;
    desktop.displays = {{1, {0, 0, 1920, 1080}, 1920, 1080}, {2, {1920, 0, 1280, 800}, 2560, 1600}};
    desktop.mainDisplay = 1;
    desktop.shareableContentResult.value = platform::ShareableContent{.displays = {1, 2}};
    desktop.displayImages[1] = {.value = patternImage(5, 3)};
    desktop.displayImages[2] = {.value = testing::makeImage(4, 4)};
  }

  // The result as the host reads it, or the wire code of the error.
  json run(const json& args) {
    try {
      std::string text;
      if (!appendCompactJson(captureTarget(desktop, args, token), text)) return "unwritable";
      return json::parse(text);
    } catch (HelperError error) {
      return std::string(wireCode(error));
    } catch (const std::runtime_error& error) {
      return std::string("platform: ") + error.what();
    }
  }

  // The size the capture asked for, of the one capture made.
  std::pair<std::int64_t, std::int64_t> requestedSize() const {
    EXPECT_EQ(desktop.captureRequests.size(), 1u);
    if (desktop.captureRequests.empty()) return {};
    const auto& configuration = desktop.captureRequests.back().configuration;
    return {configuration.width, configuration.height};
  }

  ScriptedDesktop desktop;
  RequestToken token;
};

TEST_F(CaptureOperation, ChecksThePermissionThenFetchesContentBeforeReadingArguments) {
  desktop.permissions.screenCapture = false;
  EXPECT_EQ(run(json::object()), "permission_screen_recording_required");
  EXPECT_FALSE(desktop.called("screenCapture.shareableContent"));

  desktop.permissions.screenCapture = true;
  EXPECT_EQ(run(json::object()), "invalid_request");
  EXPECT_TRUE(desktop.called("screenCapture.shareableContent"));

  desktop.shareableContentResult = {.error = testing::platformError("no content")};
  EXPECT_EQ(run(json::object()), "platform: no content");
  desktop.shareableContentResult = {};
  EXPECT_EQ(run({{"displayId", "1"}}), "operation_failed");
  desktop.shareableContentResult = {.delivery = testing::Delivery::never};
  EXPECT_EQ(run({{"displayId", "1"}}), "operation_failed");  // the 10-second timeout
  token.cancel();
  EXPECT_EQ(run({{"displayId", "1"}}), "canceled");
  EXPECT_FALSE(desktop.called("screenCapture.captureScreenshot"));
}

TEST_F(CaptureOperation, SelectsTheDisplayByItsNumberText) {
  const std::pair<json, json> cases[] = {
      {"main", 1},
      {"1", 1},
      {"+2", 2},
      {"0", "operation_failed"},  // no display has number 0
      {"-0", "operation_failed"},
      {"3", "operation_failed"},
      {"4294967295", "operation_failed"},
      {"4294967296", "invalid_request"},
      {"-5", "invalid_request"},
      {"0x1", "invalid_request"},
      {" 1", "invalid_request"},
      {"1 ", "invalid_request"},
      {"+", "invalid_request"},
      {"", "invalid_request"},
      {"Main", "invalid_request"},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text.dump());
    desktop.captureRequests.clear();
    const auto answer = run({{"displayId", text}, {"expected", "ignored when displayId is text"}});
    if (want.is_number()) {
      ASSERT_TRUE(answer.is_object()) << answer;
      EXPECT_EQ(desktop.captureRequests.back().filter,
                (ContentFilter{ContentFilter::Kind::display, want.get<std::uint32_t>()}));
    } else {
      EXPECT_EQ(answer, want);
    }
  }
  // Any other type counts as absent, and without "expected" there is nothing to capture.
  desktop.captureRequests.clear();
  EXPECT_EQ(run({{"displayId", 1}}), "invalid_request");
  EXPECT_TRUE(desktop.captureRequests.empty());
}

TEST_F(CaptureOperation, MainFallsBackToTheFirstListedDisplay) {
  desktop.mainDisplay = 9;
  desktop.shareableContentResult.value->displays = {2, 1};
  ASSERT_TRUE(run({{"displayId", "main"}}).is_object());
  EXPECT_EQ(desktop.captureRequests.back().filter,
            (ContentFilter{ContentFilter::Kind::display, 2}));

  desktop.shareableContentResult.value->displays.clear();
  EXPECT_EQ(run({{"displayId", "main"}}), "operation_failed");
}

TEST_F(CaptureOperation, CapturesTheDisplayAtItsPixelSizeAndReturnsTheFile) {
  const auto answer = run({{"displayId", "1"}});
  ASSERT_TRUE(answer.is_object()) << answer;
  EXPECT_EQ(answer.size(), 4u);
  EXPECT_EQ(answer["pixelWidth"], 5);  // the frame's own size, not the one asked for
  EXPECT_EQ(answer["pixelHeight"], 3);
  EXPECT_EQ(answer["bounds"], (json{{"left", 0}, {"top", 0}, {"width", 1920}, {"height", 1080}}));
  EXPECT_EQ(requestedSize(), (std::pair<std::int64_t, std::int64_t>{1920, 1080}));
  EXPECT_FALSE(desktop.captureRequests.back().configuration.ignoreShadowsSingleWindow);

  ASSERT_TRUE(answer["png"].is_string());
  const auto file = base64Decode(answer["png"].get<std::string>());
  ASSERT_TRUE(file);
  const auto decoded = testing::decodePng(*file);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 5u);
  EXPECT_EQ(decoded->height, 3u);
  EXPECT_EQ(decoded->rgb, testing::rgbOf(*patternImage(5, 3)));
}

TEST_F(CaptureOperation, KeepsDisplayPixelSizesAtLeastOne) {
  desktop.displays[0].pixelsWide = 0;
  desktop.displays[0].pixelsHigh = 0;
  ASSERT_TRUE(run({{"displayId", "1"}}).is_object());
  EXPECT_EQ(requestedSize(), (std::pair<std::int64_t, std::int64_t>{1, 1}));
}

TEST_F(CaptureOperation, FailsWhenTheDisplayRectangleOrTheFrameIsUnusable) {
  desktop.displays[0].bounds = {0, 0, std::nan(""), 1080};
  EXPECT_EQ(run({{"displayId", "1"}}), "operation_failed");
  EXPECT_TRUE(desktop.captureRequests.empty());

  desktop.displays[0].bounds = {0, 0, 1920, 1080};
  desktop.displays[0].pixelsWide = 4097;  // over the pixel limit: no downscaling
  desktop.displays[0].pixelsHigh = 4096;
  EXPECT_EQ(run({{"displayId", "1"}}), "operation_failed");
  EXPECT_TRUE(desktop.captureRequests.empty());

  desktop.displays[0].pixelsWide = 1920;
  desktop.displays[0].pixelsHigh = 1080;
  desktop.displayImages[1] = {.value = testing::makeImage(0, 0)};
  EXPECT_EQ(run({{"displayId", "1"}}), "operation_failed");
}

}  // namespace
}  // namespace velmora
