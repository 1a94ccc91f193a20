// Typing plain prose through the built helper, request line to answer line, into a focused fixture
// client on a private Xvfb with openbox, against `xdotool type --delay 0`'s whole process on the
// same server in the same run. Two texts of 1000 characters: prose and digits that every layout
// has on its own keys, and the same prose with accented Latin letters none of the layouts has
// (typed through spare key codes), the latter also split into one "text" event per sentence (so
// later events need key codes the earlier ones did not). Each under us, de and fr, along both
// paths a request can take:
// aimed at the window (its listed row as "expected") and bounded by the display ("bounds" only,
// as velmora-ctl's type_text and key send without a window). A run counts only when the client
// received exactly the text.
// Usage: bench_x11_typing [runs] [layout or "all"] [helper paths, comma-separated, to compare
// builds in the same runs] ["alone": no xdotool, to profile] ["window" or "display": that path
// only]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_figures.h"
#include "fixture_desktops.h"
#include "piped_helper.h"
#include "support/child_process.h"
#include "support/fixture_reports.h"
#include "support/x_session.h"

namespace {

using velmora::bench::median;
using velmora::bench::ms;

using Clock = std::chrono::steady_clock;
using nlohmann::json;

using Helper = velmora::bench::PipedHelper;

// The first `count` characters (all ASCII or two-byte here) of `unit` repeated.
std::string repeated(const std::string& unit, std::size_t count) {
  std::string out;
  std::size_t characters = 0;
  while (characters < count) {
    for (std::size_t i = 0; i < unit.size() && characters < count; ++characters) {
      const std::size_t length = (static_cast<unsigned char>(unit[i]) & 0x80U) == 0 ? 1 : 2;
      out += unit.substr(i, length);
      i += length;
    }
  }
  return out;
}

std::string prose() {
  return repeated("The quick brown fox jumps over the lazy dog, 0123456789 times. ", 1000);
}

// About one letter in thirteen accented and on none of us, de and fr (nine distinct ones, so
// the spare key codes are mapped once, before the first character).
std::string proseWithAccents() {
  return repeated(
      "The quick brøwn fox jumps ovęr the lazy dog, 0123456789 times. "
      "Señor Håkon's øx, Łukasz's čaj and žito, Győr's ştiri. ",
      1000);
}

// CPU time a process has used so far (user and system), in milliseconds.
double cpuMs(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i >= 14) ticks += std::stod(field);
  }
  return ticks * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

void reportMiss(const char* who, const std::string& layout, int run, const std::string& expected,
                const std::string& got) {
  std::size_t at = 0;
  while (at < expected.size() && at < got.size() && expected[at] == got[at]) ++at;
  const auto from = at < 12 ? 0 : at - 12;
  std::printf("  %s, %s, run %d: %zu of %zu bytes, first difference at byte %zu: \"%s\" / \"%s\"\n",
              who, layout.c_str(), run, got.size(), expected.size(), at,
              expected.substr(from, 30).c_str(), got.substr(from, 30).c_str());
}

using velmora::bench::received;
using velmora::bench::settle;

}  // namespace

struct Measured {
  std::vector<double> took, cpu, serverCpu;
  int exact = 0;
};

// The text cut after every ". " (the last piece keeps what follows the last one).
std::vector<std::string> sentences(const std::string& text) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (std::size_t at = text.find(". "); at != std::string::npos; at = text.find(". ", start)) {
    pieces.push_back(text.substr(start, at + 2 - start));
    start = at + 2;
  }
  if (start < text.size()) pieces.push_back(text.substr(start));
  return pieces;
}

// The two ways a request names where its events may go. A request of the display-bounded path
// starts at least `quiet` after the helper's last request ended: a listing (or the window path's
// own look at the window list) that recent would answer for reads it makes of its own otherwise.
struct Path {
  const char* name;
  json target;
  bool quiet = false;
};
constexpr std::chrono::milliseconds quiet{600};
// Helpers on one server borrow the same spare key codes for the accented letters, and each gives
// its own back about a second after its last request, whatever another helper (or xdotool, which
// borrows them too) is typing through them then: with several builds compared, a request starts
// this long after any other helper's last request ended, and xdotool this long after all of them.
constexpr std::chrono::milliseconds othersQuiet{1200};

static int run(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 15;
  std::vector<std::string> layouts{"us", "de", "fr"};
  if (argc > 2 && std::string(argv[2]) != "all") layouts = {argv[2]};
  // Several builds, comma-separated, are measured side by side in the same runs.
  std::vector<std::string> helperPaths;
  if (argc > 3 && *argv[3] != 0) {
    std::istringstream list(argv[3]);
    for (std::string path; std::getline(list, path, ',');) helperPaths.push_back(path);
  } else {
    helperPaths.push_back(VELMORA_HELPER_PATH);
  }
  const bool alone = argc > 4 && std::string(argv[4]) == "alone";
  const std::string only = argc > 5 ? argv[5] : "";
  velmora::testing::XSession session({.screen = "1280x800x24"});

  std::vector<std::unique_ptr<Helper>> helpers;
  for (const auto& path : helperPaths) {
    helpers.push_back(std::make_unique<Helper>(velmora::testing::commandAsUser(path, {}, 64999)));
    if (!helpers.back()->ready()) {
      std::fprintf(stderr, "no ready packet from %s\n", path.c_str());
      return 1;
    }
  }
  auto& fixture = session.startFixture({"--title", "Typing", "--geometry", "600x400+100+100"});
  const auto rows = helpers.front()->call("list", {{"limit", 256}});
  json row;
  for (const auto& r : rows["result"]) {
    if (r["windowId"] == std::to_string(fixture.window)) row = r;
  }
  if (!row.is_object() || !helpers.front()->call("focus", {{"expected", row}}).value("ok", false)) {
    std::fprintf(stderr, "cannot focus the fixture\n");
    return 1;
  }
  row["focused"] = true;
  std::vector<Path> paths{
      {"aimed at the window", {{"expected", row}}},
      {"bounded by the display",
       {{"bounds", {{"left", 0}, {"top", 0}, {"width", 1280}, {"height", 800}}}},
       true}};
  std::vector<Clock::time_point> lastCall(helpers.size(), Clock::now());
  if (only == "window") paths.pop_back();
  if (only == "display") paths.erase(paths.begin());
  const auto slot = [&](std::size_t h, std::size_t p) { return h * paths.size() + p; };

  const std::vector<std::pair<const char*, std::vector<std::string>>> texts{
      {"prose", {prose()}},
      {"prose with accents outside the layout", {proseWithAccents()}},
      {"prose with accents outside the layout, an event per sentence",
       sentences(proseWithAccents())}};
  for (const auto& layout : layouts) {
    session.run({"/usr/bin/setxkbmap", "-display", session.display(), "-layout", layout});
    settle(fixture);
    for (const auto& [name, pieces] : texts) {
      std::string text;
      json events = json::array();
      for (const auto& piece : pieces) {
        text += piece;
        events.push_back({{"kind", "text"}, {"text", piece}});
      }
      std::vector<Measured> ours(helpers.size() * paths.size());
      std::vector<double> xdotool;
      int xdotoolExact = 0;
      for (int i = 0; i < runs; ++i) {
        for (std::size_t h = 0; h < helpers.size(); ++h) {
          for (std::size_t p = 0; p < paths.size(); ++p) {
            auto& helper = *helpers[h];
            auto& measured = ours[slot(h, p)];
            json args = paths[p].target;
            args["events"] = events;
            if (paths[p].quiet) std::this_thread::sleep_until(lastCall[h] + quiet);
            for (std::size_t o = 0; o < helpers.size(); ++o) {
              if (o != h) std::this_thread::sleep_until(lastCall[o] + othersQuiet);
            }
            double took = 0;
            const double cpu0 = cpuMs(helper.pid()), server0 = cpuMs(session.serverPid());
            const auto packet = helper.call("input", args, &took);
            lastCall[h] = Clock::now();
            measured.cpu.push_back(cpuMs(helper.pid()) - cpu0);
            measured.serverCpu.push_back(cpuMs(session.serverPid()) - server0);
            const std::string got = received(fixture, text.size());
            measured.took.push_back(took);
            if (packet.value("ok", false) && got == text) {
              ++measured.exact;
            } else {
              reportMiss(paths[p].name, layout, i, text, got);
              if (!packet.value("ok", false)) std::printf("  packet %s\n", packet.dump().c_str());
            }
            settle(fixture);
          }
        }
        if (alone) continue;

        for (const auto& last : lastCall) std::this_thread::sleep_until(last + othersQuiet);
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
          "typing 1000 characters of %s, %s: xdotool type --delay 0 %.1f ms (exact %d/%d)\n", name,
          layout.c_str(), median(xdotool), xdotoolExact, runs);
      for (std::size_t h = 0; h < helpers.size(); ++h) {
        for (std::size_t p = 0; p < paths.size(); ++p) {
          const auto& m = ours[slot(h, p)];
          std::printf(
              "  helper %s, %s: %.1f ms request to packet (exact %d/%d): %.3fx; CPU "
              "while it typed: helper %.0f ms, X server %.0f ms\n",
              helperPaths[h].c_str(), paths[p].name, median(m.took), m.exact, runs,
              median(m.took) / median(xdotool), median(m.cpu), median(m.serverCpu));
        }
      }
      std::fflush(stdout);
    }
  }
  return 0;
}

// Caught here, so that the session's destructors stop every process it started.
int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_x11_typing: %s\n", error.what());
    return 1;
  }
}
