// Capture and typing through the built helper, request line to answer line, on a private
// 1920x1080 Xvfb with openbox and a real desktop (xedit with text, xclock, xcalc, xlogo), against
// baselines on the same server in the same run:
//   - "capture" of the display against scrot's whole process, and its PNG size against
//     `import -window root`;
//   - 1000 mixed characters typed into a fixture client and received exactly, against
//     `xdotool type --delay 0`'s whole process, 20 runs under each of us, de and fr.
// Usage: bench_x11_helper_io [capture rounds] [typing runs] [layout]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_figures.h"
#include "core/base64_decode.h"
#include "fixture_desktops.h"
#include "piped_helper.h"
#include "support/child_process.h"
#include "support/fixture_reports.h"
#include "support/x_session.h"

namespace {

using velmora::bench::fileSize;
using velmora::bench::median;
using velmora::bench::ms;

using Clock = std::chrono::steady_clock;
using nlohmann::json;

using Helper = velmora::bench::PipedHelper;

// 1000 user-perceived characters: mostly what a layout has, some accents, symbols on the level-3
// keys of other layouts, a decomposed accent, and characters no Latin layout has (the same mix
// as the engine benchmark's).
std::string mixedText() {
  const std::vector<std::string> common = [] {
    std::vector<std::string> out;
    for (char c : std::string("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789     "
                              ".,;:-_!?'\"()")) {
      out.emplace_back(1, c);
    }
    return out;
  }();
  const std::vector<std::string> accents = {"é", "è", "à", "ù", "â", "ê", "î", "ô", "û", "ë", "ï",
                                            "ü", "ö", "ä", "ß", "ç", "ñ", "É", "Ü", "Ö", "Ä"};
  const std::vector<std::string> symbols = {"@", "/", "\\", "{", "}", "[", "]", "|",
                                            "~", "^", "`",  "<", ">", "#", "$", "%",
                                            "&", "*", "+",  "=", "€", "£", "§", "°"};
  const std::vector<std::string> rare = {"e\u0301", "\U0001F600", "Ж", "∑", "Ω",
                                         "中",      "→",          "ا", "✓", "\U0001F44D"};
  std::mt19937 random(12345);
  std::string out;
  for (int i = 0; i < 1000; ++i) {
    const unsigned pick = random() % 100;
    const auto& from = pick < 70 ? common : pick < 82 ? accents : pick < 95 ? symbols : rare;
    out += from[random() % from.size()];
  }
  return out;
}

// What the fixture receives until it has as many bytes as expected, or goes quiet.
// Where two texts first differ, for the report of a miss.
void reportMiss(const char* who, const char* layout, int run, const std::string& expected,
                const std::string& got) {
  std::size_t at = 0;
  while (at < expected.size() && at < got.size() && expected[at] == got[at]) ++at;
  const auto from = at < 12 ? 0 : at - 12;
  std::printf(
      "  %s, %s, run %d: %zu of %zu bytes, first difference at byte %zu: expected "
      "\"%s\", got \"%s\"\n",
      who, layout, run, got.size(), expected.size(), at, expected.substr(from, 30).c_str(),
      got.substr(from, 30).c_str());
}

using velmora::bench::received;
using velmora::bench::settle;

}  // namespace

static int run(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 30;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 20;
  velmora::testing::XSession session({.screen = "1920x1080x24"});

  velmora::bench::startTextDesktop(session);

  Helper helper(velmora::testing::commandAsUser(VELMORA_HELPER_PATH, {}, 64999));
  if (!helper.ready()) {
    std::fprintf(stderr, "no ready packet\n");
    return 1;
  }
  const auto displays = helper.call("displays", json::object());
  if (!displays.value("ok", false) || displays["result"].empty()) {
    std::fprintf(stderr, "no display: %s\n", displays.dump().c_str());
    return 1;
  }
  const json captureArgs{{"displayId", displays["result"][0]["displayId"]}};

  std::vector<double> captures, scrot;
  std::size_t pngBytes = 0;
  for (int i = 0; i < rounds + 3; ++i) {
    double took = 0;
    const auto packet = helper.call("capture", captureArgs, &took);
    if (!packet.value("ok", false)) {
      std::fprintf(stderr, "capture failed: %s\n", packet.dump().c_str());
      return 1;
    }
    if (i == 0) {
      const auto png = velmora::base64Decode(packet["result"]["png"].get<std::string>());
      pngBytes = png ? png->size() : 0;
      std::ofstream("/tmp/velmora_bench_helper.png", std::ios::binary) << png.value_or("");
    }
    if (i >= 3) captures.push_back(took);
    const auto t0 = Clock::now();
    session.run({"/usr/bin/scrot", "-o", "/tmp/velmora_bench_scrot.png"});
    if (i >= 3) scrot.push_back(ms(Clock::now() - t0));
  }
  session.run({"/usr/bin/import", "-window", "root", "/tmp/velmora_bench_import.png"});
  const long importBytes = fileSize("/tmp/velmora_bench_import.png");
  std::printf(
      "capture 1920x1080 through the helper: %.1f ms (median of %d) vs scrot %.1f ms: %.3fx\n"
      "  png %zu bytes vs import -window root %ld bytes: %.3fx (scrot's png %ld bytes)\n",
      median(captures), rounds, median(scrot), median(captures) / median(scrot), pngBytes,
      importBytes, static_cast<double>(pngBytes) / static_cast<double>(importBytes),
      fileSize("/tmp/velmora_bench_scrot.png"));
  std::filesystem::remove("/tmp/velmora_bench_scrot.png");
  std::filesystem::remove("/tmp/velmora_bench_import.png");

  // Typing: into a fixture window, focused through the helper.
  auto& fixture = session.startFixture({"--title", "Typing", "--geometry", "600x400+600+300"});
  const auto rows = helper.call("list", {{"limit", 256}});
  json row;
  for (const auto& r : rows["result"]) {
    if (r["windowId"] == std::to_string(fixture.window)) row = r;
  }
  if (!row.is_object() || !helper.call("focus", {{"expected", row}}).value("ok", false)) {
    std::fprintf(stderr, "cannot focus the fixture\n");
    return 1;
  }
  row["focused"] = true;
  const std::string text = mixedText();
  std::vector<const char*> layouts{"us", "de", "fr"};
  if (argc > 3) layouts = {argv[3]};
  for (const char* layout : layouts) {
    session.run({"/usr/bin/setxkbmap", "-display", session.display(), "-layout", layout});
    settle(fixture);
    std::vector<double> ours, oursReceived, xdotool;
    int oursExact = 0, xdotoolExact = 0;
    for (int i = 0; i < runs; ++i) {
      double took = 0;
      const auto began = Clock::now();
      const auto packet = helper.call(
          "input", {{"expected", row}, {"events", {{{"kind", "text"}, {"text", text}}}}}, &took);
      const std::string got = received(fixture, text.size());
      oursReceived.push_back(ms(Clock::now() - began));
      ours.push_back(took);
      if (packet.value("ok", false) && got == text) {
        ++oursExact;
      } else {
        reportMiss("ours", layout, i, text, got);
      }
      settle(fixture);

      const auto t0 = Clock::now();
      session.run({"/usr/bin/xdotool", "type", "--delay", "0", text});
      xdotool.push_back(ms(Clock::now() - t0));
      const std::string theirs = received(fixture, text.size());
      if (theirs == text) {
        ++xdotoolExact;
      } else {
        reportMiss("xdotool", layout, i, text, theirs);
      }
      settle(fixture);
    }
    std::printf(
        "typing 1000 characters, %s: through the helper %.1f ms to the packet, %.1f ms until "
        "received (exact %d/%d) vs xdotool type --delay 0 %.1f ms (exact %d/%d): %.3fx (%.3fx "
        "until received)\n",
        layout, median(ours), median(oursReceived), oursExact, runs, median(xdotool), xdotoolExact,
        runs, median(ours) / median(xdotool), median(oursReceived) / median(xdotool));
  }
  return 0;
}

// Caught here, so that the session's destructors stop every process it started.
int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_x11_helper_io: %s\n", error.what());
    return 1;
  }
}
