// Enumeration of 1000 fixture bundles, against a baseline that only lists the same folder and
// reads every bundle's Info.plist bytes: the least file-system work any enumeration must do.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "apps/app_enumeration.h"
#include "apps/bundle_catalogue.h"
#include "core/globals.h"
#include "list_and_read_files.h"
#include "support/bundle_fixtures.h"

namespace velmora {
namespace {

constexpr int bundleCount = 1000;

struct Fixture {
  Fixture() {
    installGlobals(1);
    for (int i = 0; i < bundleCount; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "App %04d", i);
      testing::BundleSpec spec;
      spec.info = {{"CFBundleIdentifier",
                    testing::plistString(std::string("com.example.") + std::to_string(i))},
                   {"CFBundleName", testing::plistString(name)},
                   {"CFBundleExecutable", testing::plistString("example")},
                   {"NSHumanReadableCopyright", testing::plistString("Example Corp.")}};
      spec.localizedStrings = {{"en", "\"CFBundleDisplayName\" = \"Localized App\";\n"}};
      testing::writeBundle(root() + "/" + name + ".app", spec);
    }
  }
  std::string root() const { return dir / "Applications"; }
  testing::TempDir dir;
  testing::FixtureDesktop desktop;
};

Fixture& fixture() {
  static Fixture made;
  return made;
}

void BM_EnumerateThousandBundles(benchmark::State& state) {
  Fixture& f = fixture();
  const BundleCatalogue catalogue(f.desktop.posix, {{f.root(), "applications"}});
  for (auto _ : state) {
    auto records = enumerateInstalledApps(f.desktop, catalogue);
    if (records.size() != bundleCount) state.SkipWithError("wrong record count");
    benchmark::DoNotOptimize(records);
  }
  state.SetItemsProcessed(state.iterations() * bundleCount);
}
BENCHMARK(BM_EnumerateThousandBundles)->Unit(benchmark::kMillisecond);

void BM_BaselineListAndReadInfoPlists(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    benchmark::DoNotOptimize(velmora::bench::listAndReadFiles(f.root(), "/Contents/Info.plist"));
  }
  state.SetItemsProcessed(state.iterations() * bundleCount);
}
BENCHMARK(BM_BaselineListAndReadInfoPlists)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmora

BENCHMARK_MAIN();
