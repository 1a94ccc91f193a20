// The scripted desktop's screen capture: shareable content, screenshots and short-lived streams.
#include <atomic>
#include <latch>
#include <shared_mutex>

#include "support/scripted_desktop.h"

namespace velmora::testing {
namespace {

using platform::Image;

std::string targetOf(const platform::ContentFilter& filter) {
  const bool display = filter.kind == platform::ContentFilter::Kind::display;
  return (display ? "display " : "window ") + std::to_string(filter.id);
}

std::string withTarget(std::string_view call, const std::string& target) {
  std::string text(call);
  text += '(';
  text += target;
  text += ')';
  return text;
}

// The helper may reuse a frame's memory, so every delivery gets a copy of the scripted image.
std::shared_ptr<Image> copyOf(const std::shared_ptr<const Image>& image) {
  return image ? std::make_shared<Image>(*image) : nullptr;
}

class ScriptedStreamSample final : public platform::StreamSample {
 public:
  explicit ScriptedStreamSample(const ScriptedSample& script) : script_(script) {}
  bool isScreenFrame() const override { return script_.screenFrame; }
  bool hasImageBuffer() const override { return script_.hasImageBuffer; }
  std::shared_ptr<Image> convert() override { return copyOf(script_.image); }

 private:
  const ScriptedSample& script_;
};

// What a stream shares with the threads that deliver its samples. Samples reach the output under
// the shared lock, so the release (which takes it exclusively) waits for one in flight and no
// sample gets through afterwards.
struct StreamGate {
  std::shared_mutex lock;
  platform::StreamOutput output;

  void pass(const ScriptedSample& script) {
    std::shared_lock guard(lock);
    if (!output) return;
    ScriptedStreamSample sample(script);
    output(sample);
  }
  void close() {
    std::unique_lock guard(lock);
    output = nullptr;
  }
};

}  // namespace

class ScriptedDesktop::ScriptedScreenCapture : public platform::ScreenCapture {
 public:
  explicit ScriptedScreenCapture(ScriptedDesktop& desktop) : d_(desktop) {}

  void shareableContent(platform::Completion<platform::ShareableContent> completion) override {
    AsyncOutcome<platform::ShareableContent> outcome;
    {
      std::lock_guard guard(d_.mutex_);
      if (d_.enter("screenCapture.shareableContent")) {
        outcome = {.error = platformError("scripted failure: screenCapture.shareableContent")};
      } else {
        outcome = d_.shareableContentResult;
      }
    }
    d_.deliver(outcome, std::move(completion));
  }

  platform::CapturePath capturePath() override {
    std::lock_guard guard(d_.mutex_);
    (void)d_.enter("screenCapture.capturePath");
    return d_.capturePath;
  }

  std::unique_ptr<platform::CaptureHandle> captureScreenshot(
      const platform::ContentFilter& filter, const platform::CaptureConfiguration& configuration,
      platform::Completion<std::shared_ptr<Image>> completion) override {
    const std::string target = targetOf(filter);
    ImageOutcome outcome;
    {
      std::lock_guard guard(d_.mutex_);
      const auto& images = filter.kind == platform::ContentFilter::Kind::display ? d_.displayImages
                                                                                 : d_.windowImages;
      if (d_.enterRecorded(withTarget("screenCapture.captureScreenshot", target),
                           d_.captureRequests, CaptureRequest{filter, configuration})) {
        outcome.error = platformError("scripted failure: captureScreenshot of " + target);
      } else if (auto it = images.find(filter.id); it != images.end()) {
        outcome = it->second;
      } else {
        outcome.error = platformError("no image scripted for " + target);
      }
    }
    auto handle = std::make_unique<ScreenshotHandle>(d_, target);
    // After the release nothing more is delivered, as a backend that lets go of the completion.
    d_.deliver(outcome, platform::Completion<std::shared_ptr<const Image>>(
                            [released = handle->released, completion = std::move(completion)](
                                std::optional<std::shared_ptr<const Image>> image,
                                std::exception_ptr error) {
                              if (*released) return;
                              std::optional<std::shared_ptr<Image>> copy;
                              if (image) copy = copyOf(*image);
                              completion(std::move(copy), error);
                            }));
    return handle;
  }

  std::unique_ptr<platform::CaptureStream> createStream(
      const platform::ContentFilter& filter,
      const platform::CaptureConfiguration& configuration) override {
    const std::string target = targetOf(filter);
    std::lock_guard guard(d_.mutex_);
    if (d_.enterRecorded(withTarget("screenCapture.createStream", target), d_.captureRequests,
                         CaptureRequest{filter, configuration})) {
      return nullptr;
    }
    const auto& streams = filter.kind == platform::ContentFilter::Kind::display ? d_.displayStreams
                                                                                : d_.windowStreams;
    auto it = streams.find(filter.id);
    return std::make_unique<Stream>(d_, target, it != streams.end() ? it->second : StreamScript{});
  }

 private:
  class ScreenshotHandle final : public platform::CaptureHandle {
   public:
    ScreenshotHandle(ScriptedDesktop& desktop, std::string target)
        : d_(desktop), target_(std::move(target)) {}
    ~ScreenshotHandle() override {
      *released = true;
      std::lock_guard guard(d_.mutex_);
      (void)d_.enter(withTarget("screenCapture.releaseScreenshot", target_));
    }
    std::shared_ptr<std::atomic<bool>> released = std::make_shared<std::atomic<bool>>(false);

   private:
    ScriptedDesktop& d_;
    std::string target_;
  };

  class Stream final : public platform::CaptureStream {
   public:
    Stream(ScriptedDesktop& desktop, std::string target, StreamScript script)
        : d_(desktop), target_(std::move(target)), script_(std::move(script)) {}

    // The desktop lock is let go before the gate is taken: a sample thread holds the gate while
    // the output runs, and must never wait for the desktop.
    ~Stream() override {
      {
        std::lock_guard guard(d_.mutex_);
        (void)d_.enter(withTarget("stream.release", target_));
      }
      gate_->close();
    }

    std::exception_ptr addScreenOutput(platform::StreamOutput output) override {
      {
        std::lock_guard guard(d_.mutex_);
        if (d_.enter(withTarget("stream.addScreenOutput", target_))) {
          return platformError("scripted failure: stream.addScreenOutput of " + target_);
        }
      }
      if (script_.addOutputError) return script_.addOutputError;
      std::unique_lock guard(gate_->lock);
      gate_->output = std::move(output);
      return nullptr;
    }

    void startCapture(std::function<void(std::exception_ptr)> completion) override {
      bool failed = false;
      {
        std::lock_guard guard(d_.mutex_);
        failed = d_.enter(withTarget("stream.startCapture", target_));
      }
      if (failed) {
        completion(platformError("scripted failure: stream.startCapture of " + target_));
        return;
      }
      if (script_.startError) {
        completion(script_.startError);
        return;
      }
      completion(nullptr);
      deliverSamples();
    }

    void stopCapture() override {
      {
        std::lock_guard guard(d_.mutex_);
        (void)d_.enter(withTarget("stream.stopCapture", target_));
      }
      gate_->close();
    }

   private:
    void deliverSamples() {
      auto samples = std::make_shared<const std::vector<ScriptedSample>>(script_.samples);
      if (samples->empty()) return;
      switch (script_.delivery) {
        case Delivery::synchronous:
          for (const auto& sample : *samples) gate_->pass(sample);
          return;
        case Delivery::never: {
          std::lock_guard guard(d_.mutex_);
          d_.held_.emplace_back([gate = gate_, samples] {
            for (const auto& sample : *samples) gate->pass(sample);
          });
          return;
        }
        case Delivery::otherThread: {
          auto together =
              std::make_shared<std::latch>(static_cast<std::ptrdiff_t>(samples->size()));
          std::lock_guard guard(d_.mutex_);
          for (std::size_t i = 0; i < samples->size(); ++i) {
            ++d_.pendingDeliveries_;
            d_.deliveries_.emplace_back(
                [&desktop = d_, gate = gate_, samples, together, i](std::stop_token) {
                  together->arrive_and_wait();
                  gate->pass((*samples)[i]);
                  --desktop.pendingDeliveries_;
                });
          }
          return;
        }
      }
    }

    ScriptedDesktop& d_;
    std::string target_;
    StreamScript script_;
    std::shared_ptr<StreamGate> gate_ = std::make_shared<StreamGate>();
  };

  ScriptedDesktop& d_;
};

std::unique_ptr<platform::ScreenCapture> ScriptedDesktop::newScreenCapture(
    ScriptedDesktop& desktop) {
  return std::make_unique<ScriptedScreenCapture>(desktop);
}

}  // namespace velmora::testing
