// A fleet of sandboxes on this machine, each a private Xvfb (1280x800x24) with openbox, a desktop
// of text with a fixture window in front, and its own `velmora-ctl mcp --listen`, driven at once
// from this one process over HTTP (one keep-alive connection per sandbox, one thread each):
// list_windows, screenshot, click and type_text in rounds. For each fleet size: memory per sandbox
// (velmora-ctl + helper resident set, idle before the load and idle after a burst of screenshots on
// one sandbox), the fleet's idle CPU over 10 s, calls per second and latency per tool. Baseline on
// one sandbox's display in the same run: wmctrl -l for list_windows and scrot for screenshot, whole
// processes. Usage: bench_fleet [N ...]   (fleet sizes; 1 10 50 when none are given)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "bench_figures.h"
#include "fleet/mcp_http_client.h"
#include "fleet/process_readings.h"
#include "fleet/sandbox.h"
#include "support/shared_install.h"

namespace {

using velmora::bench::McpHttpClient;
using velmora::bench::median;
using velmora::bench::ms;
using velmora::bench::Sandbox;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr unsigned unprivilegedUid = 64999;
constexpr int burstScreenshots = 200;
constexpr auto idleWindow = std::chrono::seconds(10);
// Paced phases: a round of the four tools every 250 ms (16 calls/s a sandbox, several times an
// agent that waits for a model between steps), and list_windows alone every 20 ms.
constexpr int pacedRounds = 20;
constexpr auto pacedRound = std::chrono::milliseconds(250);
constexpr int pacedListings = 150;
constexpr auto pacedListing = std::chrono::milliseconds(20);

const std::vector<std::string> tools{"list_windows", "screenshot", "click", "type_text"};

json argumentsFor(const std::string& tool) {
  if (tool == "click") return {{"x", Sandbox::clickX}, {"y", Sandbox::clickY}};
  if (tool == "type_text") return {{"text", "fleet "}};
  return json::object();
}

// Nearest rank; 0 when nothing was measured.
double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto rank = static_cast<std::size_t>(p / 100.0 * static_cast<double>(values.size()));
  return values[std::min(rank, values.size() - 1)];
}

struct Memory {
  long ctlKiB = 0;
  long helperKiB = 0;
  long total() const { return ctlKiB + helperKiB; }
};

Memory memoryOf(const Sandbox& sandbox) {
  const auto tree = velmora::bench::processTree(sandbox.serverPid());
  Memory memory;
  memory.ctlKiB = velmora::bench::rssKiB(tree[0]);
  for (std::size_t i = 1; i < tree.size(); ++i) memory.helperKiB += velmora::bench::rssKiB(tree[i]);
  return memory;
}

double mib(long kib) { return static_cast<double>(kib) / 1024.0; }

// Median and largest of the sandboxes' totals, with the median's split.
struct MemorySummary {
  Memory median;
  long maxKiB = 0;
};

MemorySummary summarise(std::vector<Memory> memories) {
  std::sort(memories.begin(), memories.end(),
            [](const Memory& a, const Memory& b) { return a.total() < b.total(); });
  return {memories[memories.size() / 2], memories.back().total()};
}

std::vector<Memory> fleetMemory(const std::vector<std::unique_ptr<Sandbox>>& fleet) {
  std::vector<Memory> memories;
  for (const auto& sandbox : fleet) memories.push_back(memoryOf(*sandbox));
  return memories;
}

// utime + stime of every velmora-ctl and helper process of the fleet over the idle window.
long idleTicks(const std::vector<std::unique_ptr<Sandbox>>& fleet) {
  std::vector<int> pids;
  for (const auto& sandbox : fleet) {
    for (int pid : velmora::bench::processTree(sandbox->serverPid())) pids.push_back(pid);
  }
  const auto sum = [&] {
    long ticks = 0;
    for (int pid : pids) ticks += velmora::bench::cpuTicks(pid);
    return ticks;
  };
  const long before = sum();
  std::this_thread::sleep_for(idleWindow);
  return sum() - before;
}

struct Load {
  std::map<std::string, std::vector<double>> latencies;
  double seconds = 0;
  int calls = 0;
  int errors = 0;
  std::string firstError;
  int keyPresses = 0;    // as the fixture windows reported them
  double busyCores = 0;  // the whole machine's, every process counted
};

// Every sandbox does `rounds` rounds of these tools on its own connection, all at once. With a
// pace, each sandbox starts a round every pace (a round that ends late is followed at once), the
// sandboxes' starts spread over one pace, as agents that each take their time between steps;
// without one, each starts its next round as soon as its last ended.
Load drive(std::vector<std::unique_ptr<Sandbox>>& fleet,
           std::vector<std::unique_ptr<McpHttpClient>>& clients, int rounds,
           const std::vector<std::string>& roundTools = tools,
           std::chrono::microseconds pace = std::chrono::microseconds(0)) {
  Load load;
  std::mutex lock;
  std::vector<std::thread> threads;
  const auto machineBefore = velmora::bench::machineTicks();
  const auto t0 = Clock::now();
  for (std::size_t s = 0; s < fleet.size(); ++s) {
    threads.emplace_back([&, s] {
      std::map<std::string, std::vector<double>> mine;
      int errors = 0, presses = 0;
      std::string firstError;
      const auto first = t0 + pace * static_cast<long>(s) / static_cast<long>(fleet.size());
      for (int r = 0; r < rounds; ++r) {
        if (pace.count() > 0) std::this_thread::sleep_until(first + pace * r);
        for (const auto& tool : roundTools) {
          const auto start = Clock::now();
          try {
            clients[s]->callTool(tool, argumentsFor(tool));
            mine[tool].push_back(ms(Clock::now() - start));
          } catch (const std::exception& error) {
            if (errors++ == 0) firstError = error.what();
          }
        }
        presses += fleet[s]->drainFixture();
      }
      presses += fleet[s]->drainFixture(std::chrono::milliseconds(300));
      std::lock_guard guard(lock);
      load.keyPresses += presses;
      for (auto& [tool, values] : mine) {
        auto& all = load.latencies[tool];
        all.insert(all.end(), values.begin(), values.end());
        load.calls += static_cast<int>(values.size());
      }
      load.errors += errors;
      if (load.firstError.empty()) load.firstError = firstError;
    });
  }
  for (auto& thread : threads) thread.join();
  load.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  const auto machineAfter = velmora::bench::machineTicks();
  load.busyCores = static_cast<double>(machineAfter.busy - machineBefore.busy) /
                   static_cast<double>(::sysconf(_SC_CLK_TCK)) / load.seconds;
  return load;
}

// Median time of a whole process run against the display, in milliseconds.
double timeCommand(velmora::testing::XSession& session, const std::vector<std::string>& argv,
                   int runs) {
  std::vector<double> times;
  for (int i = 0; i < runs + 2; ++i) {
    const auto t0 = Clock::now();
    if (!session.run(argv)) throw std::runtime_error(argv[0] + " failed");
    if (i >= 2) times.push_back(ms(Clock::now() - t0));
  }
  return median(times);
}

struct Figures {
  int size = 0;
  double startSeconds = 0;
  Memory ctlAlone;
  MemorySummary idleBefore, afterLoad;
  Memory afterBurst;
  long idleTicksBefore = 0, idleTicksAfter = 0;
  Load load;
  Load listingOnly;  // list_windows alone, every sandbox at once
  Load pacedLoad;    // the rounds again, each sandbox at an agent's pace
  Load pacedListing;
  double wmctrlMs = 0, scrotMs = 0;
  int connects = 0;
  std::string loadAverage;  // the first three figures of /proc/loadavg
};

Figures measure(int size, const velmora::testing::SharedInstall& install,
                const std::filesystem::path& logs) {
  std::vector<std::string> server{install.ctl()};
  if (::geteuid() == 0) {
    // The helper refuses to act as root; the shared copies are reachable for its user.
    const std::string id = std::to_string(unprivilegedUid);
    server = {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--",
              install.ctl()};
  }
  Figures figures;
  figures.size = size;
  std::vector<std::unique_ptr<Sandbox>> fleet;
  const auto t0 = Clock::now();
  for (int i = 0; i < size; ++i) {
    const auto log = logs / ("velmora-ctl-" + std::to_string(size) + "-" + std::to_string(i));
    fleet.push_back(std::make_unique<Sandbox>(server, log.string()));
  }
  figures.startSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
  figures.ctlAlone = summarise(fleetMemory(fleet)).median;

  std::vector<std::unique_ptr<McpHttpClient>> clients;
  for (const auto& sandbox : fleet) {
    clients.push_back(std::make_unique<McpHttpClient>(sandbox->port()));
    const json listed = clients.back()->request("tools/list", json::object());
    if (!listed.contains("result")) throw std::runtime_error("tools/list: " + listed.dump());
  }
  // One call of each tool starts every helper and warms its caches.
  const Load warm = drive(fleet, clients, 1);
  if (warm.errors > 0) throw std::runtime_error("warm-up: " + warm.firstError);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  figures.idleBefore = summarise(fleetMemory(fleet));
  figures.idleTicksBefore = idleTicks(fleet);

  {
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    figures.loadAverage = one + " " + five + " " + fifteen;
  }
  figures.load = drive(fleet, clients, std::max(20, 250 / size));
  // The same number of list_windows calls with nothing else running: what the listing costs
  // when the machine's cores are not taken by captures.
  figures.listingOnly = drive(fleet, clients, std::max(100, 250 / size), {"list_windows"});
  // At a pace that does not grow with the fleet: what one sandbox's calls cost when others run
  // beside it, rather than how many calls the machine's cores can take.
  figures.pacedLoad = drive(fleet, clients, pacedRounds, tools, pacedRound);
  figures.pacedListing = drive(fleet, clients, pacedListings, {"list_windows"}, pacedListing);

  for (int i = 0; i < burstScreenshots; ++i) clients[0]->callTool("screenshot", json::object());
  std::this_thread::sleep_for(std::chrono::seconds(2));
  figures.afterBurst = memoryOf(*fleet[0]);
  figures.afterLoad = summarise(fleetMemory(fleet));
  figures.idleTicksAfter = idleTicks(fleet);
  for (const auto& client : clients) figures.connects += client->connects();

  auto& session = fleet[0]->session();
  ::setenv("DISPLAY", fleet[0]->display().c_str(), 1);
  figures.wmctrlMs = timeCommand(session, {"/usr/bin/wmctrl", "-l"}, 30);
  const std::string shot = (logs / "scrot.png").string();
  figures.scrotMs = timeCommand(session, {"/usr/bin/scrot", "-o", shot}, 20);
  return figures;
}

void report(const Figures& f) {
  const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
  std::printf("N=%d: %d sandboxes started in %.1f s; %d connections for %d calls\n", f.size, f.size,
              f.startSeconds, f.connects, f.load.calls + 4 * f.size + burstScreenshots);
  std::printf("  memory per sandbox (velmora-ctl + helper RSS, MiB), target <= 24:\n");
  std::printf("    velmora-ctl alone before any call %.1f\n", mib(f.ctlAlone.ctlKiB));
  std::printf("    idle before load: median %.1f (ctl %.1f + helper %.1f), max %.1f\n",
              mib(f.idleBefore.median.total()), mib(f.idleBefore.median.ctlKiB),
              mib(f.idleBefore.median.helperKiB), mib(f.idleBefore.maxKiB));
  std::printf("    idle after load: median %.1f, max %.1f\n", mib(f.afterLoad.median.total()),
              mib(f.afterLoad.maxKiB));
  std::printf("    idle after %d more screenshots on sandbox 0: %.1f (ctl %.1f + helper %.1f)\n",
              burstScreenshots, mib(f.afterBurst.total()), mib(f.afterBurst.ctlKiB),
              mib(f.afterBurst.helperKiB));
  std::printf(
      "  fleet idle CPU over 10 s (%ld ticks/s): %ld ticks before load, %ld after "
      "(%.2f and %.2f per sandbox; target <= 2)\n",
      ticksPerSecond, f.idleTicksBefore, f.idleTicksAfter,
      static_cast<double>(f.idleTicksBefore) / f.size,
      static_cast<double>(f.idleTicksAfter) / f.size);
  std::printf("  load: %d calls in %.2f s = %.1f calls/s, %d errors%s%s; %d key presses seen\n",
              f.load.calls, f.load.seconds, f.load.calls / f.load.seconds, f.load.errors,
              f.load.errors ? ": " : "", f.load.firstError.c_str(), f.load.keyPresses);
  std::printf("    machine busy during the load: %.1f of %u cores (load average before: %s)\n",
              f.load.busyCores, std::thread::hardware_concurrency(), f.loadAverage.c_str());
  for (const auto& tool : tools) {
    const auto it = f.load.latencies.find(tool);
    if (it == f.load.latencies.end()) continue;
    std::printf("    %-12s n=%5zu  p50 %7.2f ms  p99 %7.2f ms\n", tool.c_str(), it->second.size(),
                percentile(it->second, 50), percentile(it->second, 99));
  }
  const auto& listing = f.listingOnly.latencies.at("list_windows");
  std::printf(
      "    list_windows alone: %zu calls, %.1f calls/s, p50 %.2f ms, p99 %.2f ms, machine "
      "%.1f cores busy\n",
      listing.size(), listing.size() / f.listingOnly.seconds, percentile(listing, 50),
      percentile(listing, 99), f.listingOnly.busyCores);
  std::printf("  paced, a round every %lld ms: %d calls, %d errors, machine %.1f cores busy\n",
              static_cast<long long>(pacedRound.count()), f.pacedLoad.calls, f.pacedLoad.errors,
              f.pacedLoad.busyCores);
  for (const auto& tool : tools) {
    const auto it = f.pacedLoad.latencies.find(tool);
    if (it == f.pacedLoad.latencies.end()) continue;
    std::printf("    %-12s n=%5zu  p50 %7.2f ms  p99 %7.2f ms\n", tool.c_str(), it->second.size(),
                percentile(it->second, 50), percentile(it->second, 99));
  }
  const auto& pacedListed = f.pacedListing.latencies.at("list_windows");
  std::printf(
      "    list_windows alone every %lld ms: %zu calls, p50 %.2f ms, p99 %.2f ms, machine %.1f "
      "cores busy\n",
      static_cast<long long>(pacedListing.count()), pacedListed.size(), percentile(pacedListed, 50),
      percentile(pacedListed, 99), f.pacedListing.busyCores);
  const auto p50 = [&](const std::string& tool) {
    return percentile(f.load.latencies.at(tool), 50);
  };
  std::printf(
      "  baseline on sandbox 0's display: wmctrl -l %.2f ms (list_windows p50 %.2fx), "
      "scrot %.2f ms (screenshot p50 %.2fx)\n",
      f.wmctrlMs, p50("list_windows") / f.wmctrlMs, f.scrotMs, p50("screenshot") / f.scrotMs);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::max(1, std::atoi(argv[i])));
  if (sizes.empty()) sizes = {1, 10, 50};
  try {
    velmora::testing::SharedInstall install("velmora-bench-fleet", VELMORA_CTL_PATH,
                                            VELMORA_HELPER_PATH);
    std::string pattern =
        (std::filesystem::temp_directory_path() / "velmora-fleet-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    const std::filesystem::path logs = pattern;
    std::vector<Figures> all;
    for (int size : sizes) {
      all.push_back(measure(size, install, logs));
      report(all.back());
    }
    std::filesystem::remove_all(logs);
    const auto p99 = [](const Load& load) {
      return percentile(load.latencies.at("list_windows"), 99);
    };
    if (all.size() > 1 && all.front().size == 1) {
      for (std::size_t i = 1; i < all.size(); ++i) {
        std::printf(
            "list_windows p99 at N=%d: %.2fx its p99 at N=1 in the mixed load, %.2fx alone "
            "(target <= 4)\n",
            all[i].size, p99(all[i].load) / p99(all.front().load),
            p99(all[i].listingOnly) / p99(all.front().listingOnly));
        std::printf("  paced: %.2fx in the rounds, %.2fx alone\n",
                    p99(all[i].pacedLoad) / p99(all.front().pacedLoad),
                    p99(all[i].pacedListing) / p99(all.front().pacedListing));
      }
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_fleet: %s\n", error.what());
    return 1;
  }
  return 0;
}
