// One frame through either capture path: the size gate, the configuration each path gets, the
// deliver-once stream output, and what a capture given up on leaves behind.
#include "capture/frame_capture.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/helper_error.h"
#include "support/scripted_desktop.h"

namespace velmora {
namespace {

using platform::CapturePath;
using platform::ContentFilter;
using testing::Delivery;
using testing::ScriptedDesktop;
using testing::ScriptedSample;
using testing::StreamScript;

const ContentFilter display1{ContentFilter::Kind::display, 1};
const ContentFilter window7{ContentFilter::Kind::window, 7};

// What a capture ended with: the frame's width, or the error it raised.
struct Outcome {
  std::optional<std::int64_t> width{};
  std::optional<HelperError> helperError{};
  std::string platformError{};
};

Outcome capture(ScriptedDesktop& desktop, const ContentFilter& filter, std::int64_t width,
                std::int64_t height, bool ignoreShadow, const RequestToken& token) {
  Outcome outcome;
  try {
    outcome.width =
        captureFilterToCgImage(desktop, filter, width, height, ignoreShadow, token)->width;
  } catch (HelperError error) {
    outcome.helperError = error;
  } catch (const std::runtime_error& error) {
    outcome.platformError = error.what();
  }
  return outcome;
}

Outcome capture(ScriptedDesktop& desktop, const ContentFilter& filter = display1,
                bool ignoreShadow = false) {
  RequestToken token;
  return capture(desktop, filter, 4, 2, ignoreShadow, token);
}

ScriptedSample frameSample(std::int64_t width) {
  return ScriptedSample{.image = testing::makeImage(width, 2)};
}

TEST(FrameCaptureSizeGate, RefusesSizesOutOfRangeBeforeAnyCaptureCall) {
  const std::tuple<std::int64_t, std::int64_t, bool> cases[] = {
      {4096, 4096, true}, {4097, 4096, false}, {4096, 4097, false}, {0, 100, false},
      {100, 0, false},    {-4, -4, false},     {1, 16777216, true}, {1LL << 32, 1LL << 32, false},
  };
  for (const auto& [width, height, passes] : cases) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    for (const auto path : {CapturePath::screenshot, CapturePath::stream}) {
      ScriptedDesktop desktop;
      desktop.capturePath = path;
      desktop.displayImages[1] = {.value = testing::makeImage(3, 1)};
      desktop.displayStreams[1] = {.samples = {frameSample(3)}};
      RequestToken token;
      const auto outcome = capture(desktop, display1, width, height, false, token);
      if (passes) {
        EXPECT_EQ(outcome.width, 3);
      } else {
        EXPECT_EQ(outcome.helperError, HelperError::operationFailed);
        EXPECT_FALSE(desktop.called("screenCapture."));
      }
    }
  }
}

TEST(ScreenshotPath, AsksForTheSizeWithoutCursorAndShadowOnlyWhenAsked) {
  for (const bool ignoreShadow : {false, true}) {
    ScriptedDesktop desktop;
    desktop.windowImages[7] = {.value = testing::makeImage(8, 2)};
    EXPECT_EQ(capture(desktop, window7, ignoreShadow).width, 8);
    ASSERT_EQ(desktop.captureRequests.size(), 1u);
    EXPECT_EQ(desktop.captureRequests[0].filter, window7);
    EXPECT_EQ(desktop.captureRequests[0].configuration,
              (platform::CaptureConfiguration{.width = 4,
                                              .height = 2,
                                              .showsCursor = false,
                                              .capturesAudio = false,
                                              .ignoreShadowsSingleWindow = ignoreShadow}));
    EXPECT_TRUE(desktop.called("screenCapture.releaseScreenshot(window 7)"));
  }
}

TEST(ScreenshotPath, MapsWhatTheCompletionCarries) {
  ScriptedDesktop neither;
  neither.displayImages[1] = {};
  EXPECT_EQ(capture(neither).helperError, HelperError::operationFailed);

  ScriptedDesktop failing;
  failing.displayImages[1] = {.error = testing::platformError("display asleep")};
  EXPECT_EQ(capture(failing).platformError, "display asleep");

  ScriptedDesktop nullImage;
  nullImage.displayImages[1] = {.value = std::shared_ptr<const platform::Image>()};
  EXPECT_EQ(capture(nullImage).helperError, HelperError::operationFailed);

  // A late second completion changes nothing.
  ScriptedDesktop twice;
  twice.displayImages[1] = {.value = testing::makeImage(5, 1), .deliveries = 2};
  EXPECT_EQ(capture(twice).width, 5);
}

TEST(StreamPath, ConfiguresOneFrameAtATimeAndStopsOnceTheFrameIsIn) {
  ScriptedDesktop desktop;
  desktop.capturePath = CapturePath::stream;
  desktop.windowStreams[7] = {.samples = {frameSample(6)}};
  EXPECT_EQ(capture(desktop, window7, true).width, 6);
  ASSERT_EQ(desktop.captureRequests.size(), 1u);
  // The shadow setting belongs to the screenshot path alone.
  EXPECT_EQ(desktop.captureRequests[0].configuration,
            (platform::CaptureConfiguration{.width = 4,
                                            .height = 2,
                                            .minimumFrameInterval = platform::FrameInterval{1, 30},
                                            .queueDepth = 1}));
  std::vector<std::string> streamCalls;
  for (const auto& call : desktop.callLog()) {
    if (call.starts_with("stream.")) streamCalls.push_back(call);
  }
  EXPECT_EQ(streamCalls, (std::vector<std::string>{
                             "stream.addScreenOutput(window 7)", "stream.startCapture(window 7)",
                             "stream.stopCapture(window 7)", "stream.release(window 7)"}));
}

TEST(StreamPath, TakesTheFirstUsableFrameOnly) {
  const ScriptedSample audio{.screenFrame = false, .image = testing::makeImage(9, 1)};
  const ScriptedSample statusOnly{.hasImageBuffer = false, .image = testing::makeImage(9, 1)};
  const ScriptedSample unconvertible{};
  const std::pair<std::vector<ScriptedSample>, Outcome> cases[] = {
      {{audio, statusOnly, frameSample(3), frameSample(4)}, {.width = 3}},
      // The first usable frame's conversion failure ends it; no later frame is tried.
      {{statusOnly, unconvertible, frameSample(4)}, {.helperError = HelperError::operationFailed}},
  };
  for (const auto& [samples, expected] : cases) {
    ScriptedDesktop desktop;
    desktop.capturePath = CapturePath::stream;
    desktop.displayStreams[1] = {.samples = samples};
    const auto outcome = capture(desktop);
    EXPECT_EQ(outcome.width, expected.width);
    EXPECT_EQ(outcome.helperError, expected.helperError);
  }
}

TEST(StreamPath, ReportsStreamErrorsAsThePlatformGaveThem) {
  ScriptedDesktop refused;
  refused.capturePath = CapturePath::stream;
  refused.displayStreams[1] = {.addOutputError = testing::platformError("no output"),
                               .samples = {frameSample(3)}};
  EXPECT_EQ(capture(refused).platformError, "no output");
  EXPECT_FALSE(refused.called("stream.startCapture"));
  EXPECT_TRUE(refused.called("stream.release"));

  ScriptedDesktop notStarted;
  notStarted.capturePath = CapturePath::stream;
  notStarted.displayStreams[1] = {.startError = testing::platformError("not started")};
  EXPECT_EQ(capture(notStarted).platformError, "not started");

  ScriptedDesktop noStream;
  noStream.capturePath = CapturePath::stream;
  noStream.failCall("screenCapture.createStream");
  EXPECT_EQ(capture(noStream).helperError, HelperError::operationFailed);
}

// A capture that never answers, on either path, ends with the wait and is released, so a real
// backend stops it; a stream given up on is released without a stop request of its own.
TEST(CaptureGivenUp, TimesOutAfterTenSecondsAndReleasesTheCapture) {
  for (const auto path : {CapturePath::screenshot, CapturePath::stream}) {
    ScriptedDesktop desktop;
    desktop.capturePath = path;
    desktop.displayImages[1] = {.value = testing::makeImage(3, 1), .delivery = Delivery::never};
    desktop.displayStreams[1] = {.samples = {frameSample(3)}, .delivery = Delivery::never};
    const double start = desktop.time.now();
    EXPECT_EQ(capture(desktop).helperError, HelperError::operationFailed);
    const double waited = desktop.time.now() - start;
    EXPECT_GE(waited, 10.0);
    EXPECT_LE(waited, 10.0 + 0.026);
    EXPECT_TRUE(desktop.called(path == CapturePath::screenshot ? "screenCapture.releaseScreenshot"
                                                               : "stream.release"));
    EXPECT_FALSE(desktop.called("stream.stopCapture"));
    desktop.releaseHeld();  // a late frame finds the capture gone and is dropped
  }
}

TEST(CaptureGivenUp, EndsWithinOneSliceOfACancellation) {
  for (const auto path : {CapturePath::screenshot, CapturePath::stream}) {
    ScriptedDesktop desktop;
    desktop.capturePath = path;
    desktop.displayImages[1] = {.delivery = Delivery::never};
    desktop.displayStreams[1] = {};
    RequestToken token;
    desktop.onCall = [&](const std::string& call) {
      if (call == "clock.waitFor" && desktop.callCount("clock.waitFor") == 3) token.cancel();
    };
    EXPECT_EQ(capture(desktop, display1, 4, 2, false, token).helperError, HelperError::canceled);
    EXPECT_EQ(desktop.callCount("clock.waitFor"), 3u);
    EXPECT_TRUE(desktop.called(path == CapturePath::screenshot ? "screenCapture.releaseScreenshot"
                                                               : "stream.release"));
  }
}

}  // namespace
}  // namespace velmora
