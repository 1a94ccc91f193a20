// Capture on headless sway: displays and window crops against grim's files of the same output and
// rectangle, the refusals that keep wrong pixels out, a compositor that stops or dies mid-grab,
// and the shm buffer kept between grabs and given back when idle.
#include "platform/wayland/capture/wayland_capture.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "capture/decoded_png.h"
#include "support/child_process.h"
#include "support/sway_session.h"
#include "wayland/sway_reads.h"

namespace velmora::platform::wayland {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr unsigned unprivilegedUid = 64999;

class FixedPlacements final : public WindowPlacements {
 public:
  std::optional<WindowPlacement> placementOf(std::uint32_t windowNumber) override {
    const auto found = placements.find(windowNumber);
    if (found == placements.end()) return std::nullopt;
    return found->second;
  }
  std::map<std::uint32_t, WindowPlacement> placements;
};

struct Outcome {
  bool called = false;
  std::shared_ptr<Image> image;
  bool error = false;
};

// One capture through the seam, its completion waited for (bounded); started false when the
// backend refused it outright.
struct Capture {
  bool started = false;
  Outcome outcome;
  std::chrono::steady_clock::duration took{};
};

Capture captureOnce(ScreenCapture& capture, const ContentFilter& filter, std::int64_t width,
                    std::int64_t height, std::chrono::milliseconds bound = 10s) {
  std::mutex lock;
  std::condition_variable called;
  Capture result;
  CaptureConfiguration configuration;
  configuration.width = width;
  configuration.height = height;
  const auto start = std::chrono::steady_clock::now();
  auto handle = capture.captureScreenshot(
      filter, configuration, [&](std::optional<std::shared_ptr<Image>> image, std::exception_ptr) {
        std::lock_guard guard(lock);
        result.outcome.called = true;
        result.outcome.error = !image;
        if (image) result.outcome.image = *image;
        called.notify_all();
      });
  result.started = handle != nullptr;
  if (!handle) return result;
  {
    std::unique_lock guard(lock);
    called.wait_for(guard, bound, [&] { return result.outcome.called; });
  }
  result.took = std::chrono::steady_clock::now() - start;
  handle.reset();
  return result;
}

// The compositor's process: the peer of our socket.
int compositorPid(CompositorConnection& connection) {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(wl_display_get_fd(connection.display()), SOL_SOCKET, SO_PEERCRED, &peer,
                   &size) != 0) {
    return -1;
  }
  return peer.pid;
}

bool uniform(const Image& image) {
  for (std::int64_t y = 0; y < image.height; ++y) {
    for (std::int64_t x = 0; x < image.width; ++x) {
      if (std::memcmp(image.pixels.data() + y * image.bytesPerRow + 4 * x, image.pixels.data(),
                      3) != 0) {
        return false;
      }
    }
  }
  return true;
}

// Sway with a terminal full of text on its output, and our connection to it.
class CaptureDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    connection_ =
        CompositorConnection::open(sway_.runtimeDirectory() + "/" + sway_.waylandDisplay(), 5s);
    ASSERT_TRUE(connection_) << sway_.log();
    capture_ = std::make_unique<WaylandCapture>(*connection_, placements_, nullptr);
  }
  void TearDown() override {
    capture_.reset();
    terminal_.reset();
  }

  OutputFacts output() { return connection_->outputs().at(0); }

  // A terminal listing a folder, in colour, and waited for until it shows.
  void showTerminal() {
    terminal_ = std::make_unique<testing::ChildProcess>(sway_.clientCommand(
        "/usr/bin/foot",
        {"sh", "-c", "ls -l --color=always /usr/lib /usr/bin | head -80; sleep 600"}));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto shown =
          captureOnce(*capture_, display(), output().pixelWidth, output().pixelHeight);
      if (shown.outcome.image && !uniform(*shown.outcome.image)) {
        // What it drew last settles (the prompt's rows arrive in more than one frame).
        std::this_thread::sleep_for(300ms);
        return;
      }
      std::this_thread::sleep_for(50ms);
    }
    FAIL() << "the terminal never showed";
  }

  ContentFilter display() { return {ContentFilter::Kind::display, output().globalName}; }

  testing::SwaySession sway_{unprivilegedUid};
  std::unique_ptr<CompositorConnection> connection_;
  FixedPlacements placements_;
  std::unique_ptr<WaylandCapture> capture_;
  std::unique_ptr<testing::ChildProcess> terminal_;
};

void expectSamePixels(const Image& image, const testing::DecodedPng& png) {
  ASSERT_EQ(image.width, png.width);
  ASSERT_EQ(image.height, png.height);
  const auto ours = testing::rgbOf(image);
  std::size_t differing = 0;
  for (std::size_t i = 0; i < ours.size(); i += 3) {
    differing += std::memcmp(ours.data() + i, png.rgb.data() + i, 3) != 0;
  }
  EXPECT_EQ(differing, 0u) << "pixels differing from grim's of " << ours.size() / 3;
}

TEST_F(CaptureDesktop, DisplaysAndWindowCropsEqualGrimsPicturesAtScaleOneAndTwo) {
  showTerminal();
  for (const int scale : {1, 2}) {
    SCOPED_TRACE("scale " + std::to_string(scale));
    if (scale != 1) {
      ASSERT_TRUE(
          swayCommand(sway_, "output " + output().name + " scale " + std::to_string(scale)));
      const auto deadline = std::chrono::steady_clock::now() + 5s;
      while (output().scale != scale && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
      }
      ASSERT_EQ(output().scale, scale);
      std::this_thread::sleep_for(500ms);  // the terminal redraws at the new scale
    }
    const OutputFacts facts = output();
    ASSERT_EQ(facts.width * scale, facts.pixelWidth);

    const auto whole = captureOnce(*capture_, display(), facts.pixelWidth, facts.pixelHeight);
    ASSERT_TRUE(whole.outcome.image);
    const auto grimWhole = grimShot(sway_, {"-o", facts.name});
    ASSERT_TRUE(grimWhole);
    expectSamePixels(*whole.outcome.image, *grimWhole);

    // A window's bounds are global points: the output's logical layout, the crop in its pixels.
    const Rect bounds{facts.x + 37.0, facts.y + 21.0, 401.0, 157.0};
    placements_.placements[7] = {bounds, facts.globalName, true};
    const auto crop =
        captureOnce(*capture_, {ContentFilter::Kind::window, 7}, 401 * scale, 157 * scale);
    ASSERT_TRUE(crop.outcome.image);
    const auto grimCrop = grimShot(sway_, {"-g", std::to_string(facts.x + 37) + "," +
                                                     std::to_string(facts.y + 21) + " 401x157"});
    ASSERT_TRUE(grimCrop);
    expectSamePixels(*crop.outcome.image, *grimCrop);
  }
}

TEST_F(CaptureDesktop, RefusesWhatWouldShowOtherPixelsAndUnknownTargets) {
  const OutputFacts facts = output();
  struct Case {
    const char* what;
    std::optional<WindowPlacement> placement;
  } cases[] = {
      {"covered or hidden", WindowPlacement{{10, 10, 100, 100}, facts.globalName, false}},
      {"partly off its output",
       WindowPlacement{{facts.x + facts.width - 50.0, 10, 100, 100}, facts.globalName, true}},
      {"on an output that is not there", WindowPlacement{{10, 10, 100, 100}, 0xfffffff0u, true}},
      {"unknown to the window list", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    placements_.placements.clear();
    if (c.placement) placements_.placements[3] = *c.placement;
    EXPECT_FALSE(captureOnce(*capture_, {ContentFilter::Kind::window, 3}, 100, 100).started);
  }
  EXPECT_FALSE(captureOnce(*capture_, {ContentFilter::Kind::display, 0xfffffff0u}, 10, 10).started);
  EXPECT_FALSE(captureOnce(*capture_, display(), 0, 10).started);

  ShareableContent content;
  capture_->shareableContent([&](std::optional<ShareableContent> value, std::exception_ptr) {
    if (value) content = *value;
  });
  EXPECT_EQ(content.displays, std::vector<std::uint32_t>{facts.globalName});
}

TEST_F(CaptureDesktop, ACompositorThatStopsOrDiesMidGrabIsAnsweredWithinTheBound) {
  const int pid = compositorPid(*connection_);
  ASSERT_GT(pid, 0);
  // Stopped, it never answers: the grab ends at its deadline.
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  const auto stalled = captureOnce(*capture_, display(), output().pixelWidth, output().pixelHeight);
  ASSERT_TRUE(stalled.started);
  EXPECT_TRUE(stalled.outcome.called);
  EXPECT_TRUE(stalled.outcome.error);
  EXPECT_LT(stalled.took, WaylandCapture::grabBound + 1s);
  // Killed while a grab waits for it: the broken connection ends the wait at once.
  std::thread killer([pid] {
    std::this_thread::sleep_for(200ms);
    ::kill(pid, SIGKILL);
  });
  const auto killed = captureOnce(*capture_, display(), output().pixelWidth, output().pixelHeight);
  killer.join();
  ASSERT_TRUE(killed.started);
  EXPECT_TRUE(killed.outcome.called);
  EXPECT_TRUE(killed.outcome.error);
  EXPECT_LT(killed.took, WaylandCapture::grabBound);
  EXPECT_FALSE(connection_->alive());
  EXPECT_FALSE(captureOnce(*capture_, display(), 10, 10).started);
}

std::size_t openDescriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

TEST_F(CaptureDesktop, RepeatedGrabsKeepOneBufferWhichIdleGivesBack) {
  ScreencopyGrabber grabber(*connection_);
  const OutputFacts facts = output();
  const std::size_t before = openDescriptors();
  const auto grab = [&] {
    return grabber.grab(facts.output, std::nullopt, false, std::chrono::steady_clock::now() + 5s);
  };
  auto first = grab();
  ASSERT_TRUE(first.frame);
  // What sway says of its rows (wlroots' pixman renderer reads them upright).
  std::printf("sway's y_invert flag: %s\n", first.yInverted ? "set" : "not set");
  const std::size_t kept = grabber.keptBytes();
  EXPECT_GE(kept, static_cast<std::size_t>(facts.pixelWidth) * facts.pixelHeight * 4);
  // One buffer for every grab of the same size (what that holds is shown by bench_wayland_capture).
  for (int i = 0; i < 45; ++i) {
    ASSERT_TRUE(grab().frame) << i;
    EXPECT_EQ(grabber.keptBytes(), kept);
  }
  EXPECT_EQ(openDescriptors(), before + 1);  // the memfd, once
  // A region of another size takes a new buffer in place of the old one.
  ASSERT_TRUE(grabber
                  .grab(facts.output, OutputRegion{0, 0, 64, 32}, false,
                        std::chrono::steady_clock::now() + 5s)
                  .frame);
  EXPECT_EQ(openDescriptors(), before + 1);
  grabber.releaseBuffer();
  EXPECT_EQ(grabber.keptBytes(), 0u);
  EXPECT_EQ(openDescriptors(), before);

  // Through the seam: idle gives back what the capture kept.
  ASSERT_TRUE(captureOnce(*capture_, display(), facts.pixelWidth, facts.pixelHeight).outcome.image);
  EXPECT_EQ(openDescriptors(), before + 1);
  capture_->releaseIdle();
  EXPECT_EQ(openDescriptors(), before);
}

}  // namespace
}  // namespace velmora::platform::wayland
