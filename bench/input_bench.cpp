// The input operation on the scripted desktop: checking and playing a full 128-event script and
// a 4096-unit text, against posting the same events straight to the scripted event source (the
// cost of the desktop itself, with no checks, guards or segmentation).
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "core/globals.h"
#include "core/request_token.h"
#include "input/input_operation.h"
#include "input/input_script.h"
#include "support/scripted_desktop.h"

namespace velmora {
namespace {

using nlohmann::json;
using testing::ScriptedDesktop;

// 128 events: 16 rounds of a click, a shifted key and a scroll.
json script128() {
  json events = json::array();
  for (int round = 0; round < 16; ++round) {
    const double x = 10 + round;
    events.push_back({{"kind", "pointer_move"}, {"x", x}, {"y", 20.0}});
    events.push_back({{"kind", "pointer_button"}, {"button", "primary"}, {"pressed", true}});
    events.push_back({{"kind", "pointer_button"}, {"button", "primary"}, {"pressed", false}});
    events.push_back({{"kind", "key"}, {"key", "shift"}, {"pressed", true}});
    events.push_back({{"kind", "key"}, {"key", "a"}, {"pressed", true}});
    events.push_back({{"kind", "key"}, {"key", "a"}, {"pressed", false}});
    events.push_back({{"kind", "key"}, {"key", "shift"}, {"pressed", false}});
    events.push_back({{"kind", "pointer_scroll"}, {"delta_x", 0}, {"delta_y", 120}});
  }
  return {{"events", events},
          {"bounds", {{"left", 0}, {"top", 0}, {"width", 800}, {"height", 600}}}};
}

json text4096(const std::string& unit, int repeat) {
  std::string text;
  for (int i = 0; i < repeat; ++i) text += unit;
  return {{"events", {{{"kind", "text"}, {"text", text}}}},
          {"bounds", {{"left", 0}, {"top", 0}, {"width", 800}, {"height", 600}}}};
}

struct Desktop {
  Desktop() {
    installGlobals(1);
    desktop.permissions.accessibility = true;
    desktop.pointer = platform::Point{1, 1};
  }
  void reset() {
    desktop.calls.clear();
    desktop.postedEvents.clear();
  }
  ScriptedDesktop desktop;
  RequestToken token;
};

void runInput(benchmark::State& state, const json& args) {
  Desktop d;
  for (auto _ : state) {
    d.reset();
    benchmark::DoNotOptimize(injectInput(d.desktop, args, d.token));
  }
}

// The baseline: the same events posted one by one, prepared beforehand.
void postOnly(benchmark::State& state, const std::vector<platform::InputEvent>& events) {
  Desktop d;
  auto source = d.desktop.eventPosting().createEventSource();
  for (auto _ : state) {
    d.reset();
    for (const auto& event : events) benchmark::DoNotOptimize(source->post(event));
  }
}

std::vector<platform::InputEvent> recorded(const json& args) {
  Desktop d;
  injectInput(d.desktop, args, d.token);
  return d.desktop.postedEvents;
}

void BM_Script128_Validate(benchmark::State& state) {
  installGlobals(1);
  const json args = script128();
  for (auto _ : state) benchmark::DoNotOptimize(readInputScript(args));
}
BENCHMARK(BM_Script128_Validate);

void BM_Script128_ValidateAndPost(benchmark::State& state) { runInput(state, script128()); }
BENCHMARK(BM_Script128_ValidateAndPost);

void BM_Script128_Baseline_PostOnly(benchmark::State& state) {
  postOnly(state, recorded(script128()));
}
BENCHMARK(BM_Script128_Baseline_PostOnly);

void BM_Text4096Ascii_ValidateAndPost(benchmark::State& state) {
  runInput(state, text4096("a", 4096));
}
BENCHMARK(BM_Text4096Ascii_ValidateAndPost);

void BM_Text4096Ascii_Baseline_PostOnly(benchmark::State& state) {
  postOnly(state, recorded(text4096("a", 4096)));
}
BENCHMARK(BM_Text4096Ascii_Baseline_PostOnly);

void BM_Text4096Emoji_ValidateAndPost(benchmark::State& state) {
  runInput(state, text4096("\U0001F600", 2048));
}
BENCHMARK(BM_Text4096Emoji_ValidateAndPost);

}  // namespace
}  // namespace velmora
