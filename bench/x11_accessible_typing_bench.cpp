// Typing into an application on the accessibility bus: the same text typed through the built
// helper into a GTK 3 entry (whose focused control the input guards read from the bus before
// every character), into an xev window (not on the bus: the guards find nothing to read), and
// into the same GTK form started without its accessibility bridge, in alternating runs on one
// private Xvfb with openbox. The first against the second is the target ratio; the first against
// the third, per character, is what the password-field check costs while the focus stays put.
// Usage: bench_x11_accessible_typing [runs] [characters]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench_figures.h"
#include "piped_helper.h"
#include "support/accessible_desktop.h"
#include "support/child_process.h"
#include "support/x_session.h"

namespace {

using velmora::bench::median;

using nlohmann::json;
using velmora::testing::ChildProcess;

using Helper = velmora::bench::PipedHelper;

// The focused row of the program's window, through the helper; null when it has none.
json focusedRowOf(Helper& helper, int pid) {
  json row;
  velmora::testing::eventually(
      [&] {
        for (const auto& r : helper.call("list", {{"limit", 256}}).value("result", json::array())) {
          if (r.value("processId", 0) == pid) row = r;
        }
        return row.is_object();
      },
      std::chrono::seconds(15));
  if (!row.is_object() || !helper.call("focus", {{"expected", row}}).value("ok", false)) {
    return json();
  }
  row["focused"] = true;
  return row;
}

// The entry's length, asked of the form. The form reports only when asked, so it does no work per
// key beyond what any GTK entry does.
long askedLength(ChildProcess& form) {
  if (!form.write("\n")) return -1;
  while (const auto line = form.readLine(std::chrono::seconds(5))) {
    if (line->rfind("user ", 0) == 0) return std::stol(line->substr(5));
  }
  return -1;
}

// Whether the entry comes to hold `expected` characters: the keys were posted when the helper
// answered, but the form may still be taking them.
bool reachesLength(ChildProcess& form, long expected) {
  return velmora::testing::eventually([&] { return askedLength(form) == expected; },
                                      std::chrono::seconds(5));
}

// Reports left from the form's start (its window and map lines) before the first question.
void drainReports(ChildProcess& form) {
  while (form.readLine(std::chrono::milliseconds(300))) {
  }
}

int run(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 21;
  const std::size_t characters = argc > 2 ? static_cast<std::size_t>(std::atol(argv[2])) : 300;
  std::string text;
  const std::string sentence = "the quick brown fox jumps over the lazy dog ";
  while (text.size() < characters) text += sentence;
  text.resize(characters);

  velmora::testing::XSession session;
  velmora::testing::AccessibleDesktop desktop(session);
  Helper helper(velmora::testing::asBusUser({VELMORA_HELPER_PATH}));
  if (!helper.ready()) {
    std::fprintf(stderr, "the helper did not start\n");
    return 1;
  }
  auto& form = desktop.start(
      {"/usr/bin/python3", VELMORA_FIXTURES_DIR "/login_form_gtk.py", "--lengths", "--on-request"});
  ::setenv("NO_AT_BRIDGE", "1", 1);
  auto& hidden = desktop.start(
      {"/usr/bin/python3", VELMORA_FIXTURES_DIR "/login_form_gtk.py", "--lengths", "--on-request"});
  ::unsetenv("NO_AT_BRIDGE");
  auto& xev = desktop.start(
      {"/bin/sh", "-c", "exec /usr/bin/xev -event keyboard -geometry 400x300+700+100 >/dev/null"});
  const json formRow = focusedRowOf(helper, form.pid());
  const json hiddenRow = focusedRowOf(helper, hidden.pid());
  const json xevRow = focusedRowOf(helper, xev.pid());
  if (!formRow.is_object() || !hiddenRow.is_object() || !xevRow.is_object()) {
    std::fprintf(stderr, "cannot focus the forms and xev\n");
    return 1;
  }
  drainReports(form);
  drainReports(hidden);

  // One timed run into a window, request line to answer line; false unless it was all typed.
  const auto typeInto = [&](const json& row, std::vector<double>& times) {
    double took = 0;
    helper.call("focus", {{"expected", row}});
    const auto answer = helper.call(
        "input", {{"expected", row}, {"events", {{{"kind", "text"}, {"text", text}}}}}, &took);
    times.push_back(took);
    return answer.value("ok", false);
  };
  // Empties the form's entry (untimed), so that every run types into the same short text.
  const auto clear = [&](const json& row, ChildProcess& into) {
    json events = json::array();
    for (const auto& [key, pressed] :
         std::vector<std::pair<const char*, bool>>{{"control", true},
                                                   {"a", true},
                                                   {"a", false},
                                                   {"control", false},
                                                   {"backspace", true},
                                                   {"backspace", false}}) {
      events.push_back({{"kind", "key"}, {"key", key}, {"pressed", pressed}});
    }
    helper.call("input", {{"expected", row}, {"events", events}});
    return reachesLength(into, 0);
  };
  std::vector<double> gtk, bare, plain;
  int exact = 0, bareExact = 0;
  const long expected = static_cast<long>(text.size());
  for (int i = 0; i < runs; ++i) {
    if (typeInto(formRow, gtk) && reachesLength(form, expected) && clear(formRow, form)) {
      ++exact;
    }
    if (typeInto(hiddenRow, bare) && reachesLength(hidden, expected) && clear(hiddenRow, hidden)) {
      ++bareExact;
    }
    if (!typeInto(xevRow, plain)) std::fprintf(stderr, "xev run %d failed\n", i);
  }
  const double g = median(gtk), b = median(bare), x = median(plain);
  const double n = static_cast<double>(text.size());
  std::printf(
      "typing %zu characters, median of %d runs:\n"
      "  GTK entry on the accessibility bus %.1f ms (%.3f ms a character, exact %d/%d)\n"
      "  the same form without its bridge   %.1f ms (%.3f ms a character, exact %d/%d)\n"
      "  xev                                %.1f ms (%.3f ms a character)\n"
      "  GTK on the bus / xev: %.3fx; the check costs %.1f us a character (bus / no bridge "
      "%.3fx)\n",
      text.size(), runs, g, g / n, exact, runs, b, b / n, bareExact, runs, x, x / n, g / x,
      (g - b) / n * 1000.0, g / b);
  return 0;
}

}  // namespace

// Caught here, so that the sessions' destructors stop every process they started.
int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_x11_accessible_typing: %s\n", error.what());
    return 1;
  }
}
