// One output's frame through the Wayland capture (screencopy into a kept shm buffer, through the
// seam's captureScreenshot) on headless sway with a terminal full of text, against grim on the
// same compositor in the same run: grim's whole process writing PPM (raw pixels, the nearest to
// our work) and PNG (its default). Also the grab with its buffer given back before each one, as
// after an idle second, to show what keeping it saves.
// Usage: bench_wayland_capture [rounds]
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_figures.h"
#include "platform/wayland/capture/wayland_capture.h"
#include "support/child_process.h"
#include "support/sway_session.h"

namespace {

using velmora::bench::median;
using velmora::bench::ms;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace wl = velmora::platform::wayland;
namespace platform = velmora::platform;

class NoWindows final : public wl::WindowPlacements {
 public:
  std::optional<wl::WindowPlacement> placementOf(std::uint32_t) override { return std::nullopt; }
};

// One display capture through the seam, waited for; its time in ms, or a negative value.
double captureMs(wl::WaylandCapture& capture, const wl::OutputFacts& output) {
  std::mutex lock;
  std::condition_variable called;
  bool done = false, ok = false;
  platform::CaptureConfiguration configuration;
  configuration.width = output.pixelWidth;
  configuration.height = output.pixelHeight;
  const auto t0 = Clock::now();
  auto handle = capture.captureScreenshot(
      {platform::ContentFilter::Kind::display, output.globalName}, configuration,
      [&](std::optional<std::shared_ptr<platform::Image>> image, std::exception_ptr) {
        std::lock_guard guard(lock);
        done = true;
        ok = image.has_value();
        called.notify_all();
      });
  if (!handle) return -1;
  std::unique_lock guard(lock);
  called.wait_for(guard, 10s, [&] { return done; });
  const double took = ms(Clock::now() - t0);
  guard.unlock();
  handle.reset();
  return ok ? took : -1;
}

double grimMs(const velmora::testing::SwaySession& sway, const std::string& outputName,
              const char* type, const std::string& file) {
  const auto t0 = Clock::now();
  velmora::testing::ChildProcess grim(
      sway.clientCommand("/usr/bin/grim", {"-t", type, "-o", outputName, file}));
  const auto exit = grim.wait(10s);
  const double took = ms(Clock::now() - t0);
  return exit.exited && exit.status == 0 ? took : -1;
}

int run(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  velmora::testing::SwaySession sway(64999);
  const auto connection =
      wl::CompositorConnection::open(sway.runtimeDirectory() + "/" + sway.waylandDisplay(), 5s);
  if (!connection || connection->outputs().empty()) {
    std::fprintf(stderr, "no compositor connection: %s\n", sway.log().c_str());
    return 1;
  }
  velmora::testing::ChildProcess terminal(sway.clientCommand(
      "/usr/bin/foot",
      {"sh", "-c", "ls -l --color=always /usr/lib /usr/bin | head -80; sleep 600"}));
  std::this_thread::sleep_for(1500ms);  // let it draw
  const auto output = connection->outputs().front();
  NoWindows placements;
  wl::WaylandCapture capture(*connection, placements, nullptr);
  const std::string file = (sway.folder() / "bench").string();

  std::vector<double> kept, fresh, ppm, png;
  for (int i = 0; i < rounds + 3; ++i) {
    const double warm = captureMs(capture, output);
    capture.releaseIdle();
    const double cold = captureMs(capture, output);
    const double grimPpm = grimMs(sway, output.name, "ppm", file + ".ppm");
    const double grimPng = grimMs(sway, output.name, "png", file + ".png");
    if (warm < 0 || cold < 0 || grimPpm < 0 || grimPng < 0) {
      std::fprintf(stderr, "a capture failed in round %d\n", i);
      return 1;
    }
    if (i < 3) continue;  // warm-up
    kept.push_back(warm);
    fresh.push_back(cold);
    ppm.push_back(grimPpm);
    png.push_back(grimPng);
  }
  std::printf(
      "output %s %dx%d, medians of %d rounds\n"
      "  capture, buffer kept        %7.2f ms\n"
      "  capture, buffer made afresh %7.2f ms (%.2fx the kept)\n"
      "  grim -t ppm (whole process) %7.2f ms: capture/grim = %.3fx\n"
      "  grim -t png (whole process) %7.2f ms: capture/grim = %.3fx\n",
      output.name.c_str(), output.pixelWidth, output.pixelHeight, rounds, median(kept),
      median(fresh), median(fresh) / median(kept), median(ppm), median(kept) / median(ppm),
      median(png), median(kept) / median(png));
  return 0;
}

}  // namespace

// Caught here, so that the session's destructor stops every process it started.
int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_wayland_capture: %s\n", error.what());
    return 1;
  }
}
