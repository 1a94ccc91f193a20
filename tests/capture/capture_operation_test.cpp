// The "capture" operation on the scripted desktop: the order of its checks, display selection,
// window captures bracketed by two observations, the scale rule and the result.
#include "capture/capture_operation.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "capture/decoded_png.h"
#include "core/base64_decode.h"
#include "core/globals.h"
#include "core/helper_error.h"
#include "core/json_writer.h"
#include "desktop/window_listing.h"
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

namespace velmora {
namespace {

constexpr std::int32_t editorPid = 100;

// A window the host listed, on a desktop whose shareable content follows the window model.
class WindowCapture : public CaptureOperation {
 protected:
  WindowCapture() {
    installGlobals(1);
    desktop.parentPid = 1;
    desktop.permissions.accessibility = true;
    desktop.addApp(editorPid, {.bundleIdentifier = "com.example.editor",
                               .localizedName = "Editor",
                               .launchDate = 1700000000.25});
    desktop.windowImages[42] = {.value = patternImage(6, 4)};
  }

  // Opens window 42 with the bounds and returns the row the host would send back.
  json listed(platform::Rect bounds) {
    desktop.addWindow({.number = 42, .pid = editorPid, .title = "Draft", .bounds = bounds});
    RequestToken listing;
    return listWindows(desktop, 10, listing).at(0);
  }
};

TEST_F(WindowCapture, CapturesTheWindowAloneBetweenTwoObservations) {
  const auto row = listed({100, 100, 800, 600});
  const auto answer = run({{"expected", row}, {"displayId", 1}});  // a number is no display
  ASSERT_TRUE(answer.is_object()) << answer;
  EXPECT_EQ(answer["bounds"], row["bounds"]);
  EXPECT_EQ(answer["pixelWidth"], 6);
  EXPECT_EQ(answer["pixelHeight"], 4);
  const auto file = base64Decode(answer["png"].get<std::string>());
  ASSERT_TRUE(file);
  EXPECT_EQ(testing::decodePng(*file)->rgb, testing::rgbOf(*patternImage(6, 4)));
  ASSERT_EQ(desktop.captureRequests.size(), 1u);
  EXPECT_EQ(desktop.captureRequests[0].filter, (ContentFilter{ContentFilter::Kind::window, 42}));
  EXPECT_TRUE(desktop.captureRequests[0].configuration.ignoreShadowsSingleWindow);
  EXPECT_EQ(requestedSize(), (std::pair<std::int64_t, std::int64_t>{800, 600}));
}

TEST_F(WindowCapture, ScalesToTheDensestDisplayTheWindowOverlaps) {
  struct Case {
    const char* name;
    std::vector<testing::Display> displays;
    platform::Rect window;
    std::pair<std::int64_t, std::int64_t> pixels;
  };
  const Case cases[] = {
      {"1.5, 1501.5 rounds up",
       {{1, {0, 0, 2000, 1000}, 3000, 1500}},
       {10, 10, 1001, 601},
       {1502, 902}},
      {"1.25", {{1, {0, 0, 2000, 1000}, 2500, 1250}}, {10, 10, 1000, 600}, {1250, 750}},
      {"on no display", {{1, {0, 0, 2000, 1000}, 4000, 2000}}, {3000, 10, 300, 200}, {300, 200}},
      {"across 1.0 and 2.0",
       {{1, {0, 0, 1000, 1000}, 1000, 1000}, {2, {1000, 0, 1000, 1000}, 2000, 2000}},
       {900, 10, 300, 200},
       {600, 400}},
      {"touching an edge only",
       {{1, {0, 0, 1000, 1000}, 2000, 2000}},
       {1000, 10, 300, 200},
       {300, 200}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    desktop.displays = c.displays;
    desktop.captureRequests.clear();
    desktop.closeWindow(42);
    EXPECT_TRUE(run({{"expected", listed(c.window)}}).is_object());
    EXPECT_EQ(requestedSize(), c.pixels);
  }
}

TEST_F(WindowCapture, AWindowTooLargeAtItsScaleIsRefusedBeforeCapturing) {
  desktop.displays = {{1, {0, 0, 3000, 3000}, 6000, 6000}};
  EXPECT_EQ(run({{"expected", listed({0, 0, 2049, 2048})}}), "operation_failed");
  EXPECT_TRUE(desktop.captureRequests.empty());
}

TEST_F(WindowCapture, AWindowThatMovesWhileTheFrameIsTakenFails) {
  const auto row = listed({100, 100, 800, 600});
  desktop.onCall = [&](const std::string& call) {
    if (call.starts_with("screenCapture.captureScreenshot"))
      desktop.moveWindow(42, {101, 100, 800, 600});
  };
  EXPECT_EQ(run({{"expected", row}}), "operation_failed");
  EXPECT_EQ(desktop.captureRequests.size(), 1u);  // the frame was taken, then dropped
}

TEST_F(WindowCapture, AWindowChangedBeforehandIsNotCaptured) {
  const auto row = listed({100, 100, 800, 600});
  desktop.moveWindow(42, {100, 100, 800, 601});
  EXPECT_EQ(run({{"expected", row}}), "operation_failed");
  EXPECT_TRUE(desktop.captureRequests.empty());
}

TEST_F(WindowCapture, TheWindowMustBeSharedByItsOwnProcess) {
  const auto row = listed({100, 100, 800, 600});
  auto& shared = desktop.shareableContentResult.value->windows;
  const std::vector<std::vector<platform::ShareableWindow>> unusable = {
      {},
      {{42, std::nullopt}},
      {{42, editorPid + 1}},
      {{43, editorPid}},
  };
  for (const auto& windows : unusable) {
    shared = windows;
    EXPECT_EQ(run({{"expected", row}}), "operation_failed");
  }
  // Same-numbered windows of no owner or another owner are passed over.
  shared = {{42, std::nullopt}, {42, editorPid + 1}, {42, editorPid}};
  EXPECT_TRUE(run({{"expected", row}}).is_object());
  EXPECT_EQ(desktop.captureRequests.size(), 1u);
}

TEST_F(WindowCapture, NeedsAnExpectedObject) {
  listed({100, 100, 800, 600});
  for (const json& args : {json{{"displayId", nullptr}}, json{{"expected", "42"}},
                           json{{"expected", json::array()}}}) {
    EXPECT_EQ(run(args), "invalid_request") << args;
  }
  EXPECT_TRUE(desktop.captureRequests.empty());
}

}  // namespace
}  // namespace velmora
