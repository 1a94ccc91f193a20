#include "capture/frame_capture.h"

#include "capture/single_frame_stream_output.h"
#include "core/async_wait.h"
#include "core/globals.h"
#include "core/helper_error.h"

namespace velmora {
namespace {

using Frame = std::shared_ptr<platform::Image>;

std::exception_ptr operationFailedError() {
  return std::make_exception_ptr(HelperError::operationFailed);
}

Frame captureScreenshot(platform::Platform& platform, const platform::ContentFilter& filter,
                        const platform::CaptureConfiguration& configuration,
                        const RequestToken& token) {
  auto& capture = platform.screenCapture();
  // Declared before the wait, so it is released (and the backend stops) however the wait ends.
  std::unique_ptr<platform::CaptureHandle> handle;
  return awaitAsync<Frame>(
      platform.clock(), token, captureTimeoutSeconds, [&](AsyncCallback<Frame> done) {
        handle = capture.captureScreenshot(filter, configuration, completionAdapter(done));
        if (!handle) done(AsyncResult<Frame>(std::in_place_index<1>, operationFailedError()));
      });
}

Frame captureFromStream(platform::Platform& platform, const platform::ContentFilter& filter,
                        platform::CaptureConfiguration configuration, const RequestToken& token) {
  configuration.minimumFrameInterval = platform::FrameInterval{1, 30};
  configuration.queueDepth = 1;
  auto stream = platform.screenCapture().createStream(filter, configuration);
  if (!stream) throw HelperError::operationFailed;
  // The output lives as long as the stream may call it; releasing the stream (on every way out,
  // timeouts and cancellations included) stops it.
  auto frame = awaitAsync<Frame>(
      platform.clock(), token, captureTimeoutSeconds, [&](AsyncCallback<Frame> done) {
        auto output = std::make_shared<SingleFrameStreamOutput>(done);
        if (auto error = stream->addScreenOutput(
                [output](platform::StreamSample& sample) { output->didOutputSample(sample); })) {
          done(AsyncResult<Frame>(std::in_place_index<1>, error));
          return;
        }
        stream->startCapture([done](std::exception_ptr error) {
          if (error) done(AsyncResult<Frame>(std::in_place_index<1>, error));
        });
      });
  stream->stopCapture();
  return frame;
}

}  // namespace

std::shared_ptr<platform::Image> captureFilterToCgImage(
    platform::Platform& platform, const platform::ContentFilter& filter, std::int64_t pixelWidth,
    std::int64_t pixelHeight, bool ignoreWindowShadow, const RequestToken& token) {
  // Division keeps the product from overflowing.
  if (pixelWidth <= 0 || pixelHeight <= 0 || pixelWidth > maxPixelCount / pixelHeight) {
    throw HelperError::operationFailed;
  }
  platform::CaptureConfiguration configuration;
  configuration.width = pixelWidth;
  configuration.height = pixelHeight;
  configuration.showsCursor = false;
  configuration.capturesAudio = false;
  Frame frame;
  if (platform.screenCapture().capturePath() == platform::CapturePath::screenshot) {
    configuration.ignoreShadowsSingleWindow = ignoreWindowShadow;
    frame = captureScreenshot(platform, filter, configuration, token);
  } else {
    frame = captureFromStream(platform, filter, configuration, token);
  }
  if (!frame) throw HelperError::operationFailed;
  return frame;
}

}  // namespace velmora
