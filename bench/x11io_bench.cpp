// Capture and typing on a private 1920x1080 Xvfb + openbox, each against its usual tool in the
// same run: a display grab plus a PNG encode against scrot's whole process (and the PNG's size
// against ImageMagick's import), and 1000 mixed characters typed and received exactly against
// `xdotool type --delay 0`, under the us, de and fr layouts.

#include <spng.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_figures.h"
#include "capture/deflate_png_encoder.h"
#include "capture/png_encoding.h"
#include "platform/utf8.h"
#include "platform/x11/capture/display_grabber.h"
#include "platform/x11/capture/screen_capture.h"
#include "platform/x11/input/xkb_keyboard.h"
#include "x11io/probe_window.h"
#include "x11io/x_session.h"

namespace {

using velmora::bench::fileSize;
using velmora::bench::median;
using velmora::bench::ms;

using namespace velmora;
using Clock = std::chrono::steady_clock;

struct PngSettings {
  const char* name;
  int level;
  int filters;   // SPNG_FILTER_CHOICE_* mask
  int strategy;  // zlib strategy
};

std::vector<std::uint8_t> encodePng(const x11::GrabbedImage& image, const PngSettings& settings) {
  // The screen is opaque: RGB keeps the file smaller than RGBA.
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(image.width) * image.height * 3U);
  for (std::size_t i = 0, j = 0; i < image.rgba.size(); i += 4, j += 3) {
    rgb[j] = image.rgba[i];
    rgb[j + 1] = image.rgba[i + 1];
    rgb[j + 2] = image.rgba[i + 2];
  }
  std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(SPNG_CTX_ENCODER),
                                                          &spng_ctx_free);
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, settings.level);
  spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, settings.filters);
  spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_STRATEGY, settings.strategy);
  spng_ihdr ihdr{};
  ihdr.width = static_cast<std::uint32_t>(image.width);
  ihdr.height = static_cast<std::uint32_t>(image.height);
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
  spng_set_ihdr(ctx.get(), &ihdr);
  if (spng_encode_image(ctx.get(), rgb.data(), rgb.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) !=
      0) {
    return {};
  }
  std::size_t size = 0;
  int error = 0;
  std::unique_ptr<void, decltype(&std::free)> png(spng_get_png_buffer(ctx.get(), &size, &error),
                                                  &std::free);
  const auto* p = static_cast<const std::uint8_t*>(png.get());
  return std::vector<std::uint8_t>(p, p + size);
}

void benchCapture(x11io_test::XSession& session, xcb_connection_t* c, xcb_screen_t* screen) {
  // Something to look at: a patterned window, a few solid ones, xeyes.
  x11io_test::ProbeWindow big(session.display(),
                              {.x = 60, .y = 60, .width = 1200, .height = 800, .patterned = true});
  x11io_test::ProbeWindow a(session.display(),
                            {.x = 900, .y = 300, .width = 700, .height = 500, .colour = 0x3060a0});
  x11io_test::ProbeWindow b(session.display(),
                            {.x = 1300, .y = 700, .width = 500, .height = 300, .colour = 0xe0e0d0});
  const int runs = 15;
  std::vector<double> scrot;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    session.run({"scrot", "-o", "/tmp/x11io_bench_scrot.png"});
    scrot.push_back(ms(Clock::now() - t0));
  }
  session.run({"import", "-window", "root", "/tmp/x11io_bench_import.png"});
  const long importBytes = fileSize("/tmp/x11io_bench_import.png");
  std::printf("baseline scrot whole process: %.1f ms (median of %d), png %ld bytes\n",
              median(scrot), runs, fileSize("/tmp/x11io_bench_scrot.png"));
  std::printf("baseline import -window root: png %ld bytes\n", importBytes);
  unlink("/tmp/x11io_bench_scrot.png");
  unlink("/tmp/x11io_bench_import.png");
  {
    // The helper's own road as far as the PNG: the seam adapter's screenshot (a grab thread, BGRX
    // frame) and the capture feature's encoder.
    x11::X11ScreenCapture capture(
        c, screen,
        {[] {
           return std::optional<platform::ShareableContent>(platform::ShareableContent{{1}, {}});
         },
         [](std::uint32_t) {
           return std::optional<platform::Rect>(platform::Rect{0, 0, 1920, 1080});
         },
         {}});
    DeflatePngEncoder encoder;
    std::vector<double> totals;
    std::size_t pngBytes = 0;
    for (int i = 0; i < runs; ++i) {
      const auto t0 = Clock::now();
      auto done = std::make_shared<std::promise<std::shared_ptr<platform::Image>>>();
      auto future = done->get_future();
      auto handle = capture.captureScreenshot(
          {platform::ContentFilter::Kind::display, 1}, {.width = 1920, .height = 1080},
          [done](std::optional<std::shared_ptr<platform::Image>> image, std::exception_ptr) {
            done->set_value(image ? *image : nullptr);
          });
      auto frame = future.get();
      if (!frame) {
        std::printf("screenshot failed\n");
        return;
      }
      pngBytes = encodePng(*frame, encoder).size();
      totals.push_back(ms(Clock::now() - t0));
    }
    std::printf(
        "seam screenshot + the capture feature's PNG encoder (libdeflate level %d): %.1f ms "
        "(%.3fx scrot), png %zu bytes (%.2fx import)\n",
        DeflatePngEncoder::defaultLevel, median(totals), median(totals) / median(scrot), pngBytes,
        static_cast<double>(pngBytes) / static_cast<double>(importBytes));
  }
  for (bool shm : {true, false}) {
    x11::X11DisplayGrabber grabber(c, screen, shm);
    for (const PngSettings& settings :
         {PngSettings{"level 1, Sub filter", 1, SPNG_FILTER_CHOICE_SUB, 0},
          PngSettings{"level 6, all filters (spng default)", 6, SPNG_FILTER_CHOICE_ALL, 0}}) {
      std::vector<double> grabs, encodes, totals;
      std::size_t pngBytes = 0;
      for (int i = 0; i < runs; ++i) {
        const auto t0 = Clock::now();
        auto outcome = grabber.grabRegion(0, 0, 1920, 1080, 1920, 1080);
        const auto t1 = Clock::now();
        if (!outcome.image) {
          std::printf("grab failed\n");
          return;
        }
        const auto png = encodePng(*outcome.image, settings);
        const auto t2 = Clock::now();
        pngBytes = png.size();
        grabs.push_back(ms(t1 - t0));
        encodes.push_back(ms(t2 - t1));
        totals.push_back(ms(t2 - t0));
      }
      std::printf(
          "%-8s grab %.1f ms (%.3fx scrot) + spng %s %.1f ms = %.1f ms (%.3fx scrot); "
          "png %zu bytes (%.2fx import)\n",
          shm ? "MIT-SHM" : "GetImage", median(grabs), median(grabs) / median(scrot), settings.name,
          median(encodes), median(totals), median(totals) / median(scrot), pngBytes,
          static_cast<double>(pngBytes) / static_cast<double>(importBytes));
    }
  }
}

// 1000 user-perceived characters: mostly what a layout has, some accents, symbols on the level-3
// keys of other layouts, a decomposed accent, and characters no Latin layout has.
std::vector<std::u32string> mixedText() {
  const std::u32string common =
      U"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789     .,;:-_!?'\"()";
  const std::u32string accents = U"éèàùâêîôûëïüöäßçñÉÜÖÄ";
  const std::u32string symbols = U"@/\\{}[]|~^`<>#$%&*+=€£§°";
  const std::vector<std::u32string> rare = {U"e\u0301", U"\U0001F600", U"Ж", U"∑", U"Ω",
                                            U"中",      U"→",          U"ا", U"✓", U"\U0001F44D"};
  std::mt19937 random(12345);
  std::vector<std::u32string> out;
  for (int i = 0; i < 1000; ++i) {
    const unsigned pick = random() % 100;
    if (pick < 70) {
      out.push_back(std::u32string(1, common[random() % common.size()]));
    } else if (pick < 82) {
      out.push_back(std::u32string(1, accents[random() % accents.size()]));
    } else if (pick < 95) {
      out.push_back(std::u32string(1, symbols[random() % symbols.size()]));
    } else {
      out.push_back(rare[random() % rare.size()]);
    }
  }
  return out;
}

std::string utf8(const std::u32string& s) {
  std::string out;
  for (char32_t c : s) platform::appendUtf8(out, c);
  return out;
}

std::u16string utf16(const std::u32string& s) {
  std::u16string out;
  for (char32_t c : s) {
    if (c >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

bool waitForText(x11io_test::ProbeWindow& probe, const std::string& expected) {
  return probe.waitUntil([&](const auto&) { return probe.typedText().size() >= expected.size(); },
                         std::chrono::seconds(3));
}

struct TypingFigures {
  double medianMs = 0;
  int exact = 0;
  std::size_t keymapChanges = 0;
};

void benchTyping(x11io_test::XSession& session, xcb_connection_t* c, xcb_screen_t* screen) {
  const auto clusters = mixedText();
  std::u32string all;
  for (const auto& cl : clusters) all += cl;
  const std::string expected = utf8(all);
  const char* runsText = std::getenv("X11IO_BENCH_RUNS");
  const int runs = runsText != nullptr ? std::max(1, std::atoi(runsText)) : 20;
  x11io_test::ProbeWindow probe(session.display(),
                                {.x = 400, .y = 300, .width = 300, .height = 200});
  auto report = [&](const char* who, const char* layout, int run) {
    if (run == 0 && probe.typedText() != expected) {
      std::printf("  %s, %s: first run received %zu of %zu bytes\n", who, layout,
                  probe.typedText().size(), expected.size());
    }
    return probe.typedText() == expected ? 1 : 0;
  };
  for (const char* layout : {"us", "de", "fr"}) {
    session.run({"setxkbmap", "-display", session.display(), "-layout", layout});
    probe.drain();
    // Ours, as the helper types a text event: one call per user-perceived character, with and
    // without the look-ahead over the whole text. Cold: every run maps its spare key codes
    // afresh (restoreAfter 0 undoes the last run's at begin()); warm: the default keyboard,
    // whose idle-restore keeps the last run's mappings when runs follow closely.
    auto ours = [&](bool lookAhead, bool cold) {
      x11::XkbKeyboardOptions options;
      if (cold) options.restoreAfter = std::chrono::milliseconds(0);
      auto keyboard = x11::XkbKeyboard::create(c, screen->root, options);
      TypingFigures f;
      std::vector<double> times;
      for (int i = 0; i < runs; ++i) {
        probe.takeFocus();
        const std::size_t before = keyboard->keymapChangeCount();
        const auto t0 = Clock::now();
        keyboard->begin();
        if (lookAhead) keyboard->prepareText(all);
        for (const auto& cl : clusters) keyboard->typeCharacter(utf16(cl));
        keyboard->sync();
        waitForText(probe, expected);
        keyboard->finish();
        times.push_back(ms(Clock::now() - t0));
        f.keymapChanges = keyboard->keymapChangeCount() - before;
        probe.drain(std::chrono::milliseconds(20));
        f.exact += report(lookAhead ? "ours (look-ahead)" : "ours (per character)", layout, i);
        while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) std::free(ev);
      }
      keyboard.reset();  // every spare mapping undone before anyone else types
      while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) std::free(ev);
      f.medianMs = median(times);
      return f;
    };
    const TypingFigures ahead = ours(true, true);
    const TypingFigures each = ours(false, true);
    const TypingFigures warm = ours(false, false);
    TypingFigures xdotool;
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
      probe.takeFocus();
      const auto t0 = Clock::now();
      session.run({"xdotool", "type", "--delay", "0", expected}, std::chrono::seconds(60));
      // xdotool's own time: its process, start to exit (it flushes before exiting); it is not
      // charged for text that never arrives.
      times.push_back(ms(Clock::now() - t0));
      waitForText(probe, expected);
      probe.drain(std::chrono::milliseconds(100));
      xdotool.exact += report("xdotool", layout, i);
    }
    xdotool.medianMs = median(times);
    std::printf(
        "typing 1000 characters, %s: xdotool %.1f ms (exact %d/%d)\n"
        "  ours cold, look-ahead: %.1f ms (%.3fx, exact %d/%d, %zu keymap changes per run)\n"
        "  ours cold, per character: %.1f ms (%.3fx, exact %d/%d, %zu keymap changes per run)\n"
        "  ours warm, per character: %.1f ms (%.3fx, exact %d/%d, %zu keymap changes per run)\n",
        layout, xdotool.medianMs, xdotool.exact, runs, ahead.medianMs,
        ahead.medianMs / xdotool.medianMs, ahead.exact, runs, ahead.keymapChanges, each.medianMs,
        each.medianMs / xdotool.medianMs, each.exact, runs, each.keymapChanges, warm.medianMs,
        warm.medianMs / xdotool.medianMs, warm.exact, runs, warm.keymapChanges);
  }
  session.run({"setxkbmap", "-display", session.display(), "-layout", "us"});
}

}  // namespace

int main(int argc, char** argv) {
  const std::string only = argc > 1 ? argv[1] : "";
  x11io_test::XSession session(1920, 1080, true);
  if (!session.ok()) {
    std::printf("Xvfb or openbox did not start\n");
    return 1;
  }
  xcb_connection_t* c = xcb_connect(session.display().c_str(), nullptr);
  if (xcb_connection_has_error(c) != 0) return 1;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  if (only.empty() || only == "capture") benchCapture(session, c, screen);
  if (only.empty() || only == "typing") benchTyping(session, c, screen);
  xcb_disconnect(c);
  return 0;
}
