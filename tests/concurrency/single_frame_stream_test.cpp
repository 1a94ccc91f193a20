// The stream output's deliver-once rule when frames arrive back to back from different threads.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

#include "capture/frame_capture.h"
#include "capture/single_frame_stream_output.h"
#include "support/scripted_desktop.h"

namespace velmora {
namespace {

class CountingSample final : public platform::StreamSample {
 public:
  bool isScreenFrame() const override { return true; }
  bool hasImageBuffer() const override { return true; }
  std::shared_ptr<platform::Image> convert() override {
    ++conversions;
    return std::make_shared<platform::Image>();
  }
  std::atomic<int> conversions{0};
};

TEST(SingleFrameStreamOutput, ConvertsAndReportsOneOfFramesArrivingTogether) {
  for (int round = 0; round < 50; ++round) {
    std::atomic<int> completions{0};
    SingleFrameStreamOutput output([&](auto) { ++completions; });
    CountingSample sample;
    std::latch together(4);
    std::vector<std::jthread> threads;
    for (int i = 0; i < 4; ++i) {
      threads.emplace_back([&] {
        together.arrive_and_wait();
        output.didOutputSample(sample);
      });
    }
    threads.clear();
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(sample.conversions, 1);
  }
}

TEST(StreamCapture, TwoFramesDeliveredAtOnceGiveOneFrame) {
  testing::ScriptedDesktop desktop;
  desktop.capturePath = platform::CapturePath::stream;
  desktop.displayStreams[1] = {
      .samples = {{.image = testing::makeImage(3, 1)}, {.image = testing::makeImage(3, 1)}},
      .delivery = testing::Delivery::otherThread};
  RequestToken token;
  const auto frame = captureFilterToCgImage(desktop, {platform::ContentFilter::Kind::display, 1}, 3,
                                            1, false, token);
  EXPECT_EQ(frame->width, 3);
  desktop.joinDeliveries();
  EXPECT_TRUE(desktop.called("stream.release(display 1)"));
}

}  // namespace
}  // namespace velmora
