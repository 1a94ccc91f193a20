// "capture" of the display through the built helper, request line to packet, on two kinds of
// 1920x1080 desktop, each on a private Xvfb, against baselines on the same server in the same run:
// scrot's whole process for the time, `import -window root` for the PNG's size.
//   - text: openbox with xedit showing 30 lines of text, xclock, xcalc and xlogo (hundreds of
//     colours: both write RGB);
//   - sparse: twm with 50 small fixture windows of seeded sizes and places on the bare
//     background (a handful of colours: import writes palette indices).
// Usage: bench_x11_capture [rounds] [--helper PATH] [--sample PATH]
//   --helper: another build of the helper, for a before-and-after comparison;
//   --sample: also writes import's PNG of the sparse desktop there (bench/data's sample).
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
#include "support/x_session.h"

namespace {

using velmora::bench::fileSize;
using velmora::bench::median;
using velmora::bench::ms;

using Clock = std::chrono::steady_clock;
using nlohmann::json;

using Helper = velmora::bench::PipedHelper;

using velmora::bench::startTextDesktop;

// The same 50 windows every run: 60-200 by 40-150 pixels, anywhere on the screen, overlapping
// as they fall, the root window's own black around them.
void sparseDesktop(velmora::testing::XSession& session) {
  std::mt19937 random(2112);
  auto between = [&](int low, int high) {
    return low + static_cast<int>(random() % static_cast<unsigned>(high - low + 1));
  };
  for (int i = 0; i < 50; ++i) {
    const int width = between(60, 200), height = between(40, 150);
    const int x = between(0, 1920 - width - 10), y = between(0, 1080 - height - 30);
    session.startFixture({"--geometry", std::to_string(width) + "x" + std::to_string(height) + "+" +
                                            std::to_string(x) + "+" + std::to_string(y)});
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));  // let them draw
}

// Captures through the helper and runs scrot in turn, then import once; prints one line.
bool measure(const char* name, velmora::testing::XSession& session, const std::string& helperPath,
             int rounds, const std::string& samplePath) {
  Helper helper(velmora::testing::commandAsUser(helperPath, {}, 64999));
  if (!helper.ready()) {
    std::fprintf(stderr, "no ready packet\n");
    return false;
  }
  const auto displays = helper.call("displays", json::object());
  if (!displays.value("ok", false) || displays["result"].empty()) {
    std::fprintf(stderr, "no display: %s\n", displays.dump().c_str());
    return false;
  }
  const json captureArgs{{"displayId", displays["result"][0]["displayId"]}};
  std::vector<double> captures, scrot;
  std::size_t pngBytes = 0;
  for (int i = 0; i < rounds + 3; ++i) {
    double took = 0;
    const auto packet = helper.call("capture", captureArgs, &took);
    if (!packet.value("ok", false)) {
      std::fprintf(stderr, "capture failed: %s\n", packet.dump().c_str());
      return false;
    }
    if (i == 0) {
      const auto png = velmora::base64Decode(packet["result"]["png"].get<std::string>());
      pngBytes = png ? png->size() : 0;
    }
    if (i >= 3) captures.push_back(took);
    const auto t0 = Clock::now();
    session.run({"/usr/bin/scrot", "-o", "/tmp/velmora_bench_capture_scrot.png"});
    if (i >= 3) scrot.push_back(ms(Clock::now() - t0));
  }
  const std::string importPath = "/tmp/velmora_bench_capture_import.png";
  session.run({"/usr/bin/import", "-window", "root", importPath});
  const long importBytes = fileSize(importPath);
  std::printf(
      "%-6s capture 1920x1080 through the helper: %6.1f ms (median of %d) vs scrot %6.1f ms: "
      "%.3fx\n"
      "       png %7zu bytes vs import -window root %7ld bytes: %.3fx (scrot's png %ld bytes)\n",
      name, median(captures), rounds, median(scrot), median(captures) / median(scrot), pngBytes,
      importBytes, static_cast<double>(pngBytes) / static_cast<double>(importBytes),
      fileSize("/tmp/velmora_bench_capture_scrot.png"));
  if (!samplePath.empty())
    std::filesystem::copy_file(importPath, samplePath,
                               std::filesystem::copy_options::overwrite_existing);
  std::filesystem::remove("/tmp/velmora_bench_capture_scrot.png");
  std::filesystem::remove(importPath);
  return true;
}

}  // namespace

static int run(int argc, char** argv) {
  int rounds = 30;
  std::string helperPath = VELMORA_HELPER_PATH, samplePath;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--helper" && i + 1 < argc) {
      helperPath = argv[++i];
    } else if (arg == "--sample" && i + 1 < argc) {
      samplePath = std::filesystem::absolute(argv[++i]).string();
    } else {
      rounds = std::max(1, std::atoi(arg.c_str()));
    }
  }
  std::printf("helper: %s\n", helperPath.c_str());
  using velmora::testing::WindowManager;
  using velmora::testing::XSession;
  {
    XSession session({.screen = "1920x1080x24"});
    startTextDesktop(session);
    if (!measure("text", session, helperPath, rounds, "")) return 1;
  }
  {
    XSession session({.screen = "1920x1080x24", .manager = WindowManager::twm});
    sparseDesktop(session);
    if (!measure("sparse", session, helperPath, rounds, samplePath)) return 1;
  }
  return 0;
}

// Caught here, so that the sessions' destructors stop every process they started.
int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_x11_capture: %s\n", error.what());
    return 1;
  }
}
