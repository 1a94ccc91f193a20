// ScreenCaptureKit: shareable content, one screenshot (macOS 14 and later) or a short-lived
// stream whose frames CoreImage turns into CGImages (macOS 13). Completion handlers and stream
// samples arrive on queues of the system's choosing; each only hands its outcome over.
#include <CoreImage/CoreImage.h>
#include <CoreMedia/CoreMedia.h>
#include <ScreenCaptureKit/ScreenCaptureKit.h>

#include <mutex>
#include <utility>

#include "platform/macos/bitmap_image.h"
#include "platform/macos/cf_ref.h"
#include "platform/macos/cf_values.h"
#include "platform/macos/macos_services.h"

namespace velmora::platform::macos {

struct ShareableCache {
  std::mutex lock;
  SCShareableContent* content = nil;
};

namespace {

// SCContentFilter initWithDisplay:excludingWindows: (none excluded) or
// initWithDesktopIndependentWindow:, from the objects of the last shareable content; nil when
// it holds no such display or window.
SCContentFilter* filterFor(ShareableCache& cache, const ContentFilter& filter) {
  SCShareableContent* content = nil;
  {
    std::lock_guard guard(cache.lock);
    content = cache.content;
  }
  if (!content) return nil;
  if (filter.kind == ContentFilter::Kind::display) {
    for (SCDisplay* display in content.displays) {
      if (display.displayID == filter.id) {
        return [[SCContentFilter alloc] initWithDisplay:display excludingWindows:@[]];
      }
    }
    return nil;
  }
  for (SCWindow* window in content.windows) {
    if (window.windowID == filter.id) {
      return [[SCContentFilter alloc] initWithDesktopIndependentWindow:window];
    }
  }
  return nil;
}

// SCStreamConfiguration: width, height, showsCursor, capturesAudio; ignoreShadowsSingleWindow
// (macOS 14); minimumFrameInterval and queueDepth on the stream path
SCStreamConfiguration* configurationOf(const CaptureConfiguration& wanted) {
  SCStreamConfiguration* configuration = [[SCStreamConfiguration alloc] init];
  configuration.width = static_cast<size_t>(wanted.width);
  configuration.height = static_cast<size_t>(wanted.height);
  configuration.showsCursor = wanted.showsCursor;
  configuration.capturesAudio = wanted.capturesAudio;
  if (wanted.ignoreShadowsSingleWindow) {
    if (@available(macOS 14.0, *)) configuration.ignoreShadowsSingleWindow = YES;
  }
  if (wanted.minimumFrameInterval) {
    configuration.minimumFrameInterval =
        CMTimeMake(wanted.minimumFrameInterval->value, wanted.minimumFrameInterval->timescale);
  }
  if (wanted.queueDepth) configuration.queueDepth = *wanted.queueDepth;
  return configuration;
}

// A screenshot cannot be stopped: releasing its handle only lets go of the completion.
struct PendingShot {
  std::mutex lock;
  Completion<std::shared_ptr<Image>> completion;
  Completion<std::shared_ptr<Image>> take() {
    std::lock_guard guard(lock);
    return std::exchange(completion, nullptr);
  }
};

class ScreenshotHandle final : public CaptureHandle {
 public:
  explicit ScreenshotHandle(std::shared_ptr<PendingShot> pending) : pending_(std::move(pending)) {}
  ~ScreenshotHandle() override { pending_->take(); }

 private:
  std::shared_ptr<PendingShot> pending_;
};

// Where a stream's samples go; emptied when the stream is released.
struct OutputSlot {
  std::mutex lock;
  StreamOutput output;
};

class MacStreamSample final : public StreamSample {
 public:
  MacStreamSample(CMSampleBufferRef sample, SCStreamOutputType type)
      : sample_(sample), type_(type) {}
  // SCStreamOutputTypeScreen
  bool isScreenFrame() const override { return type_ == SCStreamOutputTypeScreen; }
  // CMSampleBufferGetImageBuffer
  bool hasImageBuffer() const override { return CMSampleBufferGetImageBuffer(sample_) != nullptr; }
  // CIImage initWithCVImageBuffer:, a fresh CIContext initWithOptions:nil, createCGImage:fromRect:
  // of the image's extent, drawn into a 32BGRA bitmap
  std::shared_ptr<Image> convert() override {
    @autoreleasepool {
      const CVImageBufferRef buffer = CMSampleBufferGetImageBuffer(sample_);
      if (!buffer) return nullptr;
      CIImage* image = [[CIImage alloc] initWithCVImageBuffer:buffer];
      CIContext* context = [[CIContext alloc] initWithOptions:nil];
      const auto frame = CfRef<CGImageRef>::adopt([context createCGImage:image
                                                                fromRect:image.extent]);
      return bitmapOf(frame.get());
    }
  }

 private:
  CMSampleBufferRef sample_;  // the stream's, valid while the output is called
  SCStreamOutputType type_;
};

}  // namespace

}  // namespace velmora::platform::macos

using velmora::platform::macos::MacStreamSample;
using velmora::platform::macos::OutputSlot;

// The stream's one output object, called on the stream's sample-handler queue.
@interface VelmoraStreamOutput : NSObject <SCStreamOutput>
- (instancetype)initWithSlot:(std::shared_ptr<OutputSlot>)slot;
@end

@implementation VelmoraStreamOutput {
  std::shared_ptr<OutputSlot> _slot;
}

- (instancetype)initWithSlot:(std::shared_ptr<OutputSlot>)slot {
  if ((self = [super init])) _slot = std::move(slot);
  return self;
}

// stream:didOutputSampleBuffer:ofType:, handed on with a copy of the output taken under the
// lock, so a release while it runs does not pull it away.
- (void)stream:(SCStream*)stream
    didOutputSampleBuffer:(CMSampleBufferRef)sampleBuffer
                   ofType:(SCStreamOutputType)type {
  (void)stream;
  velmora::platform::StreamOutput output;
  {
    std::lock_guard guard(_slot->lock);
    output = _slot->output;
  }
  if (!output) return;
  MacStreamSample sample(sampleBuffer, type);
  output(sample);
}

@end

namespace velmora::platform::macos {

namespace {

class MacCaptureStream final : public CaptureStream {
 public:
  explicit MacCaptureStream(SCStream* stream)
      : stream_(stream), slot_(std::make_shared<OutputSlot>()) {}
  // Drops the output, then asks a started stream to stop without waiting for it.
  ~MacCaptureStream() override {
    {
      std::lock_guard guard(slot_->lock);
      slot_->output = nullptr;
    }
    if (running_) stopCapture();
  }

  // addStreamOutput:type:SCStreamOutputTypeScreen sampleHandlerQueue:error:, on a new serial
  // queue "velmora.desktop.scstream"
  std::exception_ptr addScreenOutput(StreamOutput output) override {
    {
      std::lock_guard guard(slot_->lock);
      slot_->output = std::move(output);
    }
    queue_ = dispatch_queue_create("velmora.desktop.scstream", DISPATCH_QUEUE_SERIAL);
    output_ = [[VelmoraStreamOutput alloc] initWithSlot:slot_];
    NSError* error = nil;
    if ([stream_ addStreamOutput:output_
                            type:SCStreamOutputTypeScreen
              sampleHandlerQueue:queue_
                           error:&error]) {
      return nullptr;
    }
    if (auto reported = errorOf(error)) return reported;
    return failure("stream output not added");
  }

  // startCaptureWithCompletionHandler:
  void startCapture(std::function<void(std::exception_ptr error)> completion) override {
    running_ = true;
    const auto done = std::move(completion);
    [stream_ startCaptureWithCompletionHandler:^(NSError* error) {
      done(errorOf(error));
    }];
  }

  // stopCaptureWithCompletionHandler: with a handler that ignores its argument
  void stopCapture() override {
    running_ = false;
    [stream_ stopCaptureWithCompletionHandler:^(NSError*){
    }];
  }

 private:
  SCStream* stream_;
  std::shared_ptr<OutputSlot> slot_;
  VelmoraStreamOutput* output_ = nil;
  dispatch_queue_t queue_ = nil;
  bool running_ = false;  // touched on the worker thread only
};

}  // namespace

MacScreenCapture::MacScreenCapture() : cache_(std::make_shared<ShareableCache>()) {}

// SCShareableContent getShareableContentExcludingDesktopWindows:YES onScreenWindowsOnly:YES
// completionHandler:, displays (displayID), windows (windowID, owningApplication processID)
void MacScreenCapture::shareableContent(Completion<ShareableContent> completion) {
  @autoreleasepool {
    const auto cache = cache_;
    const auto done = std::move(completion);
    [SCShareableContent
        getShareableContentExcludingDesktopWindows:YES
                               onScreenWindowsOnly:YES
                                 completionHandler:^(SCShareableContent* content, NSError* error) {
                                   if (!content) {
                                     done(std::nullopt, errorOf(error));
                                     return;
                                   }
                                   {
                                     std::lock_guard guard(cache->lock);
                                     cache->content = content;
                                   }
                                   ShareableContent out;
                                   for (SCDisplay* display in content.displays) {
                                     out.displays.push_back(display.displayID);
                                   }
                                   for (SCWindow* window in content.windows) {
                                     ShareableWindow shared;
                                     shared.windowId = window.windowID;
                                     if (SCRunningApplication* owner = window.owningApplication) {
                                       shared.owningPid = owner.processID;
                                     }
                                     out.windows.push_back(shared);
                                   }
                                   done(std::move(out), nullptr);
                                 }];
  }
}

// The screenshot call from macOS 14.0; a stream before
CapturePath MacScreenCapture::capturePath() {
  if (@available(macOS 14.0, *)) return CapturePath::screenshot;
  return CapturePath::stream;
}

// SCScreenshotManager captureImageWithFilter:configuration:completionHandler:, the CGImage
// drawn into a 32BGRA bitmap on the handler's queue
std::unique_ptr<CaptureHandle> MacScreenCapture::captureScreenshot(
    const ContentFilter& filter, const CaptureConfiguration& configuration,
    Completion<std::shared_ptr<Image>> completion) {
  if (@available(macOS 14.0, *)) {
    @autoreleasepool {
      SCContentFilter* content = filterFor(*cache_, filter);
      if (!content) return nullptr;
      auto pending = std::make_shared<PendingShot>();
      pending->completion = std::move(completion);
      [SCScreenshotManager
          captureImageWithFilter:content
                   configuration:configurationOf(configuration)
               completionHandler:^(CGImageRef image, NSError* error) {
                 const auto done = pending->take();
                 if (!done) return;  // the capture was released
                 if (!image) {
                   done(std::nullopt, errorOf(error));
                   return;
                 }
                 // The image is the handler's to lend (Get rule): drawn before it returns.
                 auto frame = bitmapOf(image);
                 if (!frame) {
                   done(std::nullopt, failure("captured image could not be drawn"));
                   return;
                 }
                 done(std::move(frame), nullptr);
               }];
      return std::make_unique<ScreenshotHandle>(std::move(pending));
    }
  }
  return nullptr;
}

// SCStream initWithFilter:configuration:delegate:nil
std::unique_ptr<CaptureStream> MacScreenCapture::createStream(
    const ContentFilter& filter, const CaptureConfiguration& configuration) {
  @autoreleasepool {
    SCContentFilter* content = filterFor(*cache_, filter);
    if (!content) return nullptr;
    SCStream* stream = [[SCStream alloc] initWithFilter:content
                                          configuration:configurationOf(configuration)
                                               delegate:nil];
    if (!stream) return nullptr;
    return std::make_unique<MacCaptureStream>(stream);
  }
}

}  // namespace velmora::platform::macos
