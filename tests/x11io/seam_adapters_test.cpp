#include <gtest/gtest.h>

#include <future>

#include "platform/x11/capture/screen_capture.h"
#include "platform/x11/input/event_posting.h"
#include "x11io/probe_window.h"
#include "x11io/x11io_fixture.h"

namespace velmora::x11io_test {
namespace {

using platform::InputEvent;
using platform::InputEventType;

using SeamAdapterTest = X11IoTest;

InputEvent event(InputEventType type) {
  InputEvent e;
  e.type = type;
  return e;
}

TEST_F(SeamAdapterTest, PostedEventsArriveAsTheClientExpects) {
  ProbeWindow probe(session->display(), {.x = 240, .y = 160, .width = 300, .height = 200});
  ASSERT_TRUE(probe.ok());
  probe.takeFocus();
  const auto [left, top] = probe.rootPosition();
  x11::X11EventPosting posting(engine, screen, {});
  auto source = posting.createEventSource();
  ASSERT_NE(source, nullptr);

  InputEvent move = event(InputEventType::mouseMoved);
  move.location = {left + 40.4, top + 50.6};
  ASSERT_TRUE(source->post(move));
  ASSERT_TRUE(source->post(event(InputEventType::leftMouseDown)));
  ASSERT_TRUE(source->post(event(InputEventType::leftMouseUp)));
  InputEvent scroll = event(InputEventType::scrollWheel);
  scroll.scrollY = 120;
  ASSERT_TRUE(source->post(scroll));
  for (auto [type, name] : {std::pair{InputEventType::keyDown, "shift"},
                            {InputEventType::keyDown, "a"},
                            {InputEventType::keyUp, "a"},
                            {InputEventType::keyUp, "shift"}}) {
    InputEvent key = event(type);
    key.keyName = name;
    ASSERT_TRUE(source->post(key));
  }
  for (const char16_t* cluster : {u"é", u"e\u0301", u"\U0001F600"}) {
    InputEvent text = event(InputEventType::typedText);
    text.text = cluster;
    ASSERT_TRUE(source->post(text));
  }
  InputEvent unknown = event(InputEventType::keyDown);
  unknown.keyName = "f13";
  EXPECT_FALSE(source->post(unknown));
  source.reset();  // the end of the request

  const std::string expectedText = "Aée\u0301\U0001F600";
  ASSERT_TRUE(probe.waitUntil([&](const auto&) { return probe.typedText() == expectedText; }))
      << probe.typedText();
  std::vector<std::uint32_t> presses;
  for (const auto& e : probe.events()) {
    if (e.kind == ReceivedEvent::buttonPress) {
      presses.push_back(e.detail);
      if (e.detail == 1) {
        EXPECT_EQ(e.x, 40);
        EXPECT_EQ(e.y, 51);
      }
    }
  }
  EXPECT_EQ(presses, (std::vector<std::uint32_t>{1, 4}));
  const auto location = posting.pointerLocation();
  ASSERT_TRUE(location.has_value());
  EXPECT_EQ(*location, (platform::Point{left + 40.0, top + 51.0}));
}

TEST_F(SeamAdapterTest, SecureInputNeedsAProtectedProgramBesideTheGrab) {
  bool protectedMapped = false;
  x11::X11EventPosting posting(engine, screen, {[&](const x11::SecureInputFacts&) {
                                 return x11::ProtectedPresence{protectedMapped, false};
                               }});
  ProbeWindow holder(session->display(), {.x = 60, .y = 60, .width = 100, .height = 100});
  ASSERT_TRUE(holder.ok());
  EXPECT_FALSE(posting.isSecureEventInputEnabled());
  ASSERT_TRUE(holder.grabKeyboard());
  EXPECT_FALSE(posting.isSecureEventInputEnabled()) << "an ordinary pop-up's grab";
  protectedMapped = true;
  EXPECT_TRUE(posting.isSecureEventInputEnabled()) << "a prompter holding the keyboard";
  holder.ungrab();
  holder.drain();
  EXPECT_FALSE(posting.isSecureEventInputEnabled()) << "a prompter mapped, nobody grabbing";
}

TEST_F(SeamAdapterTest, ScreenshotsArriveAsBgrxAtTheConfiguredSize) {
  xcb_window_t shown = XCB_NONE;  // the window below, a top-level of its own
  x11::X11ScreenCapture capture(
      engine, screen,
      {[] {
         return std::optional<platform::ShareableContent>(platform::ShareableContent{{1}, {}});
       },
       [&](std::uint32_t id) -> std::optional<platform::Rect> {
         if (id != 1) return std::nullopt;
         return platform::Rect{0, 0, static_cast<double>(screen->width_in_pixels),
                               static_cast<double>(screen->height_in_pixels)};
       },
       [&](std::uint32_t id) -> std::optional<x11::WindowArea> {
         if (id != shown) return std::nullopt;
         return x11::WindowArea{shown, {500, 300, 120, 90}};
       }});
  ProbeWindow window(session->display(), {.x = 500,
                                          .y = 300,
                                          .width = 120,
                                          .height = 90,
                                          .overrideRedirect = true,
                                          .patterned = true});
  ASSERT_TRUE(window.ok());
  shown = window.window();

  auto take = [&](platform::ContentFilter filter, std::int64_t w, std::int64_t h) {
    auto done = std::make_shared<std::promise<std::shared_ptr<platform::Image>>>();
    auto future = done->get_future();
    auto handle = capture.captureScreenshot(
        filter, platform::CaptureConfiguration{.width = w, .height = h},
        [done](std::optional<std::shared_ptr<platform::Image>> image, std::exception_ptr) {
          done->set_value(image ? *image : nullptr);
        });
    if (!handle) return std::shared_ptr<platform::Image>();
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
      return std::shared_ptr<platform::Image>();
    return future.get();
  };
  auto bgrxAt = [](const platform::Image& image, std::int64_t x, std::int64_t y) {
    const auto* p = image.pixels.data() + y * image.bytesPerRow + x * 4;
    return (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[1]) << 8) |
           p[0];
  };

  window.drain(std::chrono::milliseconds(50));  // the server paints the new window's background
  auto display = take({platform::ContentFilter::Kind::display, 1}, screen->width_in_pixels,
                      screen->height_in_pixels);
  ASSERT_NE(display, nullptr);
  EXPECT_EQ(display->width, screen->width_in_pixels);
  EXPECT_EQ(display->bytesPerRow, display->width * 4);
  EXPECT_EQ(bgrxAt(*display, 500 + 7, 300 + 9), probePattern(7, 9))
      << "window at " << window.rootPosition().first << "," << window.rootPosition().second
      << "; pixel (0,0) of the display " << bgrxAt(*display, 0, 0) << ", at the window's origin "
      << bgrxAt(*display, 500, 300);

  auto own = take({platform::ContentFilter::Kind::window, window.window()}, 120, 90);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->height, 90);
  EXPECT_EQ(bgrxAt(*own, 119, 89), probePattern(119, 89));

  EXPECT_EQ(capture.captureScreenshot({platform::ContentFilter::Kind::display, 2},
                                      {.width = 1, .height = 1}, [](auto, auto) {}),
            nullptr);
  // Released at once: no hang, no completion after the release matters.
  capture.captureScreenshot({platform::ContentFilter::Kind::display, 1},
                            {.width = 64, .height = 64}, [](auto, auto) {});

  std::optional<platform::ShareableContent> content;
  capture.shareableContent([&](auto value, auto) { content = value; });
  ASSERT_TRUE(content.has_value());
  EXPECT_EQ(content->displays, std::vector<std::uint32_t>{1});
}

}  // namespace
}  // namespace velmora::x11io_test
