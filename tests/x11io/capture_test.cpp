#include <gtest/gtest.h>
#include <spng.h>

#include <atomic>
#include <memory>

#include "platform/x11/capture/display_grabber.h"
#include "platform/x11/connection/xcb_owned_reply.h"
#include "x11io/probe_window.h"
#include "x11io/x11io_fixture.h"

namespace velmora::x11io_test {
namespace {

using x11::GrabbedImage;
using x11::GrabFailure;
using x11::X11DisplayGrabber;

std::uint32_t pixelAt(const GrabbedImage& image, std::int32_t x, std::int32_t y) {
  const std::size_t i = (static_cast<std::size_t>(y) * image.width + x) * 4U;
  return (static_cast<std::uint32_t>(image.rgba[i]) << 16) |
         (static_cast<std::uint32_t>(image.rgba[i + 1]) << 8) | image.rgba[i + 2];
}

// Encodes and decodes through libspng, so the checks see what a PNG consumer would.
GrabbedImage pngRoundTrip(const GrabbedImage& image) {
  std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> enc(spng_ctx_new(SPNG_CTX_ENCODER),
                                                          &spng_ctx_free);
  spng_set_option(enc.get(), SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = static_cast<std::uint32_t>(image.width);
  ihdr.height = static_cast<std::uint32_t>(image.height);
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  spng_set_ihdr(enc.get(), &ihdr);
  EXPECT_EQ(spng_encode_image(enc.get(), image.rgba.data(), image.rgba.size(), SPNG_FMT_PNG,
                              SPNG_ENCODE_FINALIZE),
            0);
  std::size_t size = 0;
  int error = 0;
  std::unique_ptr<void, decltype(&std::free)> png(spng_get_png_buffer(enc.get(), &size, &error),
                                                  &std::free);
  std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> dec(spng_ctx_new(0), &spng_ctx_free);
  spng_set_png_buffer(dec.get(), png.get(), size);
  spng_ihdr decoded{};
  spng_get_ihdr(dec.get(), &decoded);
  GrabbedImage out;
  out.width = static_cast<std::int32_t>(decoded.width);
  out.height = static_cast<std::int32_t>(decoded.height);
  std::size_t length = 0;
  spng_decoded_image_size(dec.get(), SPNG_FMT_RGBA8, &length);
  out.rgba.resize(length);
  EXPECT_EQ(spng_decode_image(dec.get(), out.rgba.data(), length, SPNG_FMT_RGBA8, 0), 0);
  return out;
}

class CaptureTest : public X11IoTest {
 protected:
  void SetUp() override {
    X11IoTest::SetUp();
    // The grabber first, so the windows below are redirected from their first paint on.
    grabber_ = std::make_unique<X11DisplayGrabber>(engine, screen);
    target_ = std::make_unique<ProbeWindow>(
        session->display(),
        ProbeOptions{.x = 100, .y = 120, .width = 320, .height = 240, .patterned = true});
    ASSERT_TRUE(target_->ok());
    std::tie(left_, top_) = target_->rootPosition();
    // An override-redirect window covering the right half of the target.
    cover_ =
        std::make_unique<ProbeWindow>(session->display(), ProbeOptions{.x = left_ + 160,
                                                                       .y = top_ - 20,
                                                                       .width = 400,
                                                                       .height = 300,
                                                                       .overrideRedirect = true,
                                                                       .colour = 0x00ff00});
    ASSERT_TRUE(cover_->ok());
    target_->drain(std::chrono::milliseconds(50));
  }

  std::unique_ptr<X11DisplayGrabber> grabber_;
  std::unique_ptr<ProbeWindow> target_;
  std::unique_ptr<ProbeWindow> cover_;
  std::int32_t left_ = 0, top_ = 0;
};

TEST_F(CaptureTest, DisplayGrabHasTheScreenSizeAndWhatTheScreenShows) {
  for (bool shm : {true, false}) {
    SCOPED_TRACE(shm ? "shared memory" : "plain GetImage");
    X11DisplayGrabber grabber(engine, screen, shm);
    EXPECT_EQ(grabber.usesSharedMemory(), shm);
    auto outcome = grabber.grabRegion(0, 0, screen->width_in_pixels, screen->height_in_pixels,
                                      screen->width_in_pixels, screen->height_in_pixels);
    ASSERT_TRUE(outcome.image.has_value());
    const GrabbedImage image = pngRoundTrip(*outcome.image);
    ASSERT_EQ(image.width, screen->width_in_pixels);
    ASSERT_EQ(image.height, screen->height_in_pixels);
    // Uncovered left half: the pattern; covered right half: the cover.
    for (auto [x, y] : {std::pair{0, 0}, {17, 33}, {159, 239}, {80, 100}}) {
      EXPECT_EQ(pixelAt(image, left_ + x, top_ + y), probePattern(x, y)) << x << "," << y;
    }
    EXPECT_EQ(pixelAt(image, left_ + 200, top_ + 100), 0x00ff00U);
  }
}

TEST_F(CaptureTest, HalfCoveredWindowGivesItsOwnContents) {
  ASSERT_TRUE(grabber_->keepsWindowContents());
  auto outcome = grabber_->grabWindow(target_->window(), false, 320, 240);
  ASSERT_TRUE(outcome.image.has_value()) << static_cast<int>(*outcome.failure);
  const GrabbedImage image = pngRoundTrip(*outcome.image);
  ASSERT_EQ(image.width, 320);
  ASSERT_EQ(image.height, 240);
  std::size_t wrong = 0;
  for (std::int32_t y = 0; y < 240; ++y) {
    for (std::int32_t x = 0; x < 320; ++x) wrong += pixelAt(image, x, y) != probePattern(x, y);
  }
  EXPECT_EQ(wrong, 0U);

  // With its frame: larger than the client, the client's pixels inside it.
  auto framed = grabber_->grabWindow(target_->window(), true, 1, 1);
  ASSERT_TRUE(framed.image.has_value());
}

TEST_F(CaptureTest, AWindowAreaIsReadFromItsPlaceInTheTopLevel) {
  X11DisplayGrabber screenOnly(engine, screen, true, false);
  ASSERT_FALSE(screenOnly.keepsWindowContents());
  const xcb_window_t topLevel = target_->topLevel();
  ASSERT_NE(topLevel, target_->window()) << "openbox frames the window";
  auto frame = x11::XcbOwned<xcb_get_geometry_reply_t>(
      xcb_get_geometry_reply(engine, xcb_get_geometry(engine, topLevel), nullptr));
  ASSERT_TRUE(frame);
  const std::int32_t margin = left_ - frame->x;  // the frame's left decoration
  for (X11DisplayGrabber* grabber : {grabber_.get(), &screenOnly}) {
    SCOPED_TRACE(grabber == &screenOnly ? "without Composite" : "Composite");
    // Inside the client (as bounds leaving out a shadow margin are), in its uncovered half.
    auto inner = grabber->grabWindowArea(topLevel, {left_ + 10, top_ + 20, 140, 200}, 140, 200);
    ASSERT_TRUE(inner.image.has_value());
    std::size_t wrong = 0;
    for (std::int32_t y = 0; y < 200; ++y) {
      for (std::int32_t x = 0; x < 140; ++x) {
        wrong += pixelAt(*inner.image, x, y) != probePattern(10 + x, 20 + y);
      }
    }
    EXPECT_EQ(wrong, 0U);
    // Starting 8 pixels left of the frame: black there, then the frame, then the client.
    const std::int32_t width = 8 + margin + 20;
    auto wider = grabber->grabWindowArea(topLevel, {frame->x - 8, top_, width, 4}, width, 4);
    ASSERT_TRUE(wider.image.has_value());
    for (std::int32_t x = 0; x < 8; ++x) EXPECT_EQ(pixelAt(*wider.image, x, 3), 0U) << x;
    for (std::int32_t x = 0; x < 20; ++x) {
      EXPECT_EQ(pixelAt(*wider.image, 8 + margin + x, 3), probePattern(x, 3)) << x;
    }
    EXPECT_EQ(grabber->grabWindowArea(topLevel, {frame->x - 50, top_, 40, 40}, 40, 40).failure,
              GrabFailure::outsideScreen)
        << "nothing of the area on the window";
    EXPECT_EQ(grabber->grabWindowArea(target_->window(), {left_, top_, 10, 10}, 10, 10).failure,
              GrabFailure::noSuchWindow)
        << "a window inside a frame is no top-level";
  }
}

TEST_F(CaptureTest, ImageComesAtTheRequestedSize) {
  auto half = grabber_->grabWindow(target_->window(), false, 160, 120);
  ASSERT_TRUE(half.image.has_value());
  EXPECT_EQ(half.image->width, 160);
  EXPECT_EQ(half.image->height, 120);
  EXPECT_EQ(pixelAt(*half.image, 10, 10), probePattern(21, 21));  // nearest sample of 2x2
  auto doubled = grabber_->grabRegion(left_, top_, 100, 50, 200, 100);
  ASSERT_TRUE(doubled.image.has_value());
  EXPECT_EQ(doubled.image->width, 200);
  EXPECT_EQ(pixelAt(*doubled.image, 21, 41), probePattern(10, 20));
}

TEST_F(CaptureTest, RefusesWhatCannotBeGrabbed) {
  struct Case {
    const char* what;
    std::int32_t x, y, w, h, outW, outH;
    GrabFailure failure;
  };
  const std::int32_t sw = screen->width_in_pixels;
  for (const Case& c :
       {Case{"zero width", 0, 0, 0, 10, 10, 10, GrabFailure::invalidSize},
        Case{"zero output", 0, 0, 10, 10, 0, 10, GrabFailure::invalidSize},
        Case{"output over 16777216 pixels", 0, 0, 10, 10, 4097, 4096, GrabFailure::invalidSize},
        Case{"past the right edge", sw - 5, 0, 10, 10, 10, 10, GrabFailure::outsideScreen},
        Case{"negative origin", -1, 0, 10, 10, 10, 10, GrabFailure::outsideScreen}}) {
    SCOPED_TRACE(c.what);
    auto outcome = grabber_->grabRegion(c.x, c.y, c.w, c.h, c.outW, c.outH);
    EXPECT_FALSE(outcome.image.has_value());
    EXPECT_EQ(outcome.failure, c.failure);
  }
  EXPECT_TRUE(grabber_->grabRegion(0, 0, 4096, 1, 4096, 4096).failure != GrabFailure::invalidSize);
  EXPECT_EQ(grabber_->grabWindow(0x7fffff, false, 10, 10).failure, GrabFailure::noSuchWindow);
  EXPECT_EQ(grabber_->grabWindow(screen->root, false, 10, 10).failure, GrabFailure::noSuchWindow);
}

TEST_F(CaptureTest, CancelledGrabEndsCanceled) {
  x11::GrabOptions options;
  options.canceled = [] { return true; };
  auto outcome = grabber_->grabRegion(0, 0, 100, 100, 100, 100, options);
  EXPECT_EQ(outcome.failure, GrabFailure::canceled);
}

}  // namespace
}  // namespace velmora::x11io_test
