// Enumeration of 1000 fixture desktop entries, against a baseline that only lists the same
// folder and reads every entry file's bytes: the least file-system work any enumeration must do.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "apps/app_enumeration.h"
#include "apps/desktop_entry_catalogue.h"
#include "core/globals.h"
#include "list_and_read_files.h"
#include "support/bundle_fixtures.h"

namespace velmora {
namespace {

constexpr int entryCount = 1000;

struct Fixture {
  Fixture() {
    installGlobals(1);
    testing::writeFile(dir / "bin/example", "#!/bin/sh\nexit 0\n", 0755);
    for (int i = 0; i < entryCount; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "app-%04d", i);
      testing::writeFile(root() + "/" + name + ".desktop",
                         std::string("[Desktop Entry]\nType=Application\nName=App ") + name +
                             "\nName[de]=Anwendung " + name +
                             "\nComment=An example application\nIcon=example\n"
                             "Exec=example --open \"two words\" %U\n"
                             "Categories=Graphics;Viewer;\nMimeType=image/png;image/jpeg;\n");
    }
  }
  std::string root() const { return dir / "share/applications"; }
  DesktopEntrySettings settings() const {
    DesktopEntrySettings settings;
    settings.dataHome = dir / "home";
    settings.dataDirs = {dir / "share"};
    settings.languages = {"de"};
    settings.searchPath = {dir / "bin"};
    return settings;
  }
  testing::TempDir dir;
  testing::FixtureDesktop desktop;
};

Fixture& fixture() {
  static Fixture made;
  return made;
}

void BM_EnumerateThousandDesktopEntries(benchmark::State& state) {
  Fixture& f = fixture();
  const DesktopEntryCatalogue catalogue(f.desktop.posix, f.settings());
  for (auto _ : state) {
    auto records = enumerateInstalledApps(f.desktop, catalogue);
    if (records.size() != entryCount) state.SkipWithError("wrong record count");
    benchmark::DoNotOptimize(records);
  }
  state.SetItemsProcessed(state.iterations() * entryCount);
}
BENCHMARK(BM_EnumerateThousandDesktopEntries)->Unit(benchmark::kMillisecond);

void BM_BaselineListAndReadEntryFiles(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    benchmark::DoNotOptimize(velmora::bench::listAndReadFiles(f.root(), ""));
  }
  state.SetItemsProcessed(state.iterations() * entryCount);
}
BENCHMARK(BM_BaselineListAndReadEntryFiles)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmora

BENCHMARK_MAIN();
