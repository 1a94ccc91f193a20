// "list" of 256 qualifying windows on the scripted desktop (64 applications of 4 windows each),
// against two baselines in the same run: the same listing whose Accessibility window lists cannot
// be read (rows from the window server and the workspace alone), and the bare cost of as many
// scripted seam calls as the full listing makes.
#include <benchmark/benchmark.h>

#include "core/globals.h"
#include "desktop/window_listing.h"
#include "support/scripted_desktop.h"

namespace velmora {
namespace {

constexpr int applications = 64;
constexpr int windowsPerApplication = 4;

void fill(testing::ScriptedDesktop& desktop) {
  installGlobals(1);
  desktop.parentPid = 1;
  desktop.permissions.accessibility = true;
  std::uint32_t number = 1;
  for (int app = 0; app < applications; ++app) {
    const std::int32_t pid = 1000 + app;
    desktop.addApp(pid, {.bundleIdentifier = "com.example.app" + std::to_string(app),
                         .localizedName = "App " + std::to_string(app),
                         .launchDate = 1700000000.0 + app});
    for (int w = 0; w < windowsPerApplication; ++w, ++number) {
      const double offset = 10.0 * w;
      desktop.addWindow({.number = number,
                         .pid = pid,
                         .title = "Document " + std::to_string(number),
                         .bounds = {offset, offset, 800, 600}});
    }
  }
  desktop.frontmostPid = 1000;
  desktop.focusWindow(1);
}

void listOnce(benchmark::State& state, bool enriched) {
  testing::ScriptedDesktop desktop;
  fill(desktop);
  if (!enriched) desktop.failCall("accessibility.copyElements(AXWindows)");
  RequestToken token;
  std::size_t rows = 0;
  std::size_t calls = 0;
  for (auto _ : state) {
    desktop.calls.clear();
    desktop.messagingTimeouts.clear();
    auto listed = listWindows(desktop, 256, token);
    rows = listed.size();
    calls = desktop.calls.size();
    benchmark::DoNotOptimize(listed);
  }
  if (rows != 256) state.SkipWithError("the listing did not give 256 rows");
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["seamCallsPerRow"] = static_cast<double>(calls) / static_cast<double>(rows);
  state.counters["rowsPerSecond"] =
      benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ListWindows256(benchmark::State& state) { listOnce(state, true); }
void BM_ListWindows256WithoutAccessibilityWindows(benchmark::State& state) {
  listOnce(state, false);
}

// As many scripted calls as one trusted listing makes, each the cheapest there is.
void BM_BareSeamCallsOfOneListing(benchmark::State& state) {
  testing::ScriptedDesktop desktop;
  fill(desktop);
  RequestToken token;
  desktop.calls.clear();
  listWindows(desktop, 256, token);
  const std::size_t calls = desktop.calls.size();
  auto& ax = desktop.accessibility();
  for (auto _ : state) {
    desktop.calls.clear();
    desktop.messagingTimeouts.clear();
    for (std::size_t i = 0; i < calls; ++i) benchmark::DoNotOptimize(ax.isProcessTrusted());
  }
  state.counters["calls"] = static_cast<double>(calls);
}

BENCHMARK(BM_ListWindows256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListWindows256WithoutAccessibilityWindows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareSeamCallsOfOneListing)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmora
