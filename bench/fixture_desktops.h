// What the X11 benchmarks set up and read back on their private desktops: a desktop full of text,
// and the text a fixture window reports it received.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/fixture_reports.h"
#include "support/x_session.h"

namespace velmora::bench {

// A real desktop: text in an editor, a clock, a calculator, a logo, all drawn.
inline void startTextDesktop(velmora::testing::XSession& session) {
  const std::string textFile = "/tmp/velmora_bench_xedit_" + std::to_string(::getpid()) + ".txt";
  {
    std::ofstream file(textFile);
    for (int i = 0; i < 30; ++i) {
      file << "Line " << i << ": the quick brown fox jumps over the lazy dog, 0123456789.\n";
    }
  }
  session.startProgram({"/usr/bin/xedit", "-geometry", "700x600+40+40", textFile});
  session.startProgram({"/usr/bin/xclock", "-geometry", "200x200+800+60"});
  session.startProgram({"/usr/bin/xcalc", "-geometry", "+1050+60"});
  session.startProgram({"/usr/bin/xlogo", "-geometry", "300x300+800+400"});
  velmora::testing::eventually(
      [&] {
        return session.run({"/bin/sh", "-c", "wmctrl -l | grep -c . | grep -qx 4"});
      },
      std::chrono::seconds(10));
  std::this_thread::sleep_for(std::chrono::seconds(1));  // let them draw
  // xedit read the file before it mapped its window.
  std::filesystem::remove(textFile);
}

// The text of the key presses the fixture reports, until `bytes` of it came or it falls silent.
inline std::string received(velmora::testing::FixtureClient& fixture, std::size_t bytes) {
  std::string text;
  while (text.size() < bytes) {
    const auto line = fixture.nextReport(std::chrono::seconds(3));
    if (!line) break;
    if (line->rfind("key press ", 0) == 0) text += velmora::testing::keyReportText(*line);
  }
  return text;
}

// Drains what is left of earlier reports.
inline void settle(velmora::testing::FixtureClient& fixture) {
  while (fixture.nextReport(std::chrono::milliseconds(150))) {
  }
}

}  // namespace velmora::bench
