// Typing through the Wayland backend's virtual keyboard into foot on headless sway (`cat` writing
// what arrives into a file), against `wtype TEXT`'s whole process into the same foot in the same
// run. Three texts of 1000 characters: ASCII prose (keys of the base layout), the prose with
// accented letters (a few spare key codes), and Chinese prose with more distinct characters than
// there are spare key codes (several keymap changes, each with its settle wait). A run counts only
// when foot received exactly the text. Characters per second are end to end: from the first event
// to the text's last line feed in the file.
// Usage: bench_wayland_typing [runs]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_figures.h"
#include "platform/wayland/connection/compositor_connection.h"
#include "platform/wayland/input/wayland_input.h"
#include "support/child_process.h"
#include "support/read_file.h"
#include "support/sway_session.h"
#include "wayland/sway_reads.h"

namespace {

using velmora::bench::median;
using velmora::bench::ms;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using velmora::testing::readFile;
namespace wl = velmora::platform::wayland;
namespace platform = velmora::platform;

constexpr unsigned unprivilegedUid = 64999;

std::u32string decode(const std::string& utf8) {
  std::u32string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (utf8[i + k] & 0x3F);
    out.push_back(cp);
    i += n;
  }
  return out;
}

std::string encode(const std::u32string& points) {
  std::string out;
  for (const char32_t cp : points) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

// The first `count` characters of unit repeated.
std::u32string repeated(const std::string& unit, std::size_t count) {
  const std::u32string points = decode(unit);
  std::u32string out;
  while (out.size() < count) out.push_back(points[out.size() % points.size()]);
  return out;
}

// Waits until the file's size reaches `size`; false past the bound.
bool awaitSize(const fs::path& file, std::uintmax_t size) {
  const auto deadline = Clock::now() + 10s;
  while (Clock::now() < deadline) {
    std::error_code error;
    if (fs::file_size(file, error) >= size && !error) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

// One typed event per code point, after the whole text, as the core posts them.
bool typeThroughBackend(wl::WaylandInput& input, const std::u32string& text) {
  auto source = input.createEventSource();
  if (!source) return false;
  std::u16string units;
  for (const char32_t cp : text) {
    if (cp >= 0x10000) {
      units.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      units.push_back(static_cast<char16_t>(cp));
    }
  }
  source->prepareText(units);
  for (std::size_t i = 0; i < units.size(); ++i) {
    platform::InputEvent event;
    event.type = platform::InputEventType::typedText;
    const bool pair = units[i] >= 0xD800 && units[i] <= 0xDBFF;
    event.text = units.substr(i, pair ? 2 : 1);
    if (pair) ++i;
    if (!source->post(event)) return false;
  }
  return true;
}

bool typeThroughWtype(const velmora::testing::SwaySession& sway, const std::string& text) {
  velmora::testing::ChildProcess wtype(sway.clientCommand("wtype", {text}));
  const auto exit = wtype.wait(60s);
  return exit.exited && exit.status == 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  velmora::testing::SwaySession sway(unprivilegedUid);
  const auto connection =
      wl::CompositorConnection::open(sway.runtimeDirectory() + "/" + sway.waylandDisplay(), 5s);
  if (!connection) {
    std::fprintf(stderr, "no connection to sway: %s\n", sway.log().c_str());
    return 1;
  }
  wl::WaylandInput input(*connection);
  if (!input.keyboard()) {
    std::fprintf(stderr, "no virtual keyboard\n");
    return 1;
  }
  const fs::path file = sway.folder() / "typed";
  velmora::testing::ChildProcess foot(
      sway.clientCommand("foot", {"-e", "sh", "-c", "stty -echo; cat > " + file.string()}));
  if (!wl::focusClient(sway, foot.pid())) {
    std::fprintf(stderr, "foot did not come up\n");
    return 1;
  }
  std::this_thread::sleep_for(300ms);

  const std::size_t length = 1000;
  struct Text {
    const char* name;
    std::u32string points;
  };
  const std::vector<Text> texts = {
      {"ascii prose",
       repeated("The quick brown fox jumps over the lazy dog, 42 times; then it rests. ", length)},
      {"accented prose",
       repeated("Ça été une journée très animée à Zürich, où Ærøskøbing n'est pas. ", length)},
      {"chinese prose", repeated("天地玄黄宇宙洪荒日月盈昃辰宿列张寒来暑往秋收冬藏闰余成岁律吕调阳"
                                 "云腾致雨露结为霜金生丽水玉出昆冈剑号巨阙"
                                 "珠称夜光果珍李柰菜重芥姜海咸河淡鳞潜羽翔",
                                 length)},
  };
  std::printf(
      "wayland typing into foot on headless sway, %zu characters a text, %d runs, %zu "
      "spare key codes\n",
      length, runs, input.keyboard()->spareCount());
  std::printf("%-16s %12s %12s %10s %12s %8s\n", "text", "backend c/s", "wtype c/s", "ratio",
              "keymaps/run", "exact");
  std::string expected = readFile(file);
  for (const auto& text : texts) {
    const std::string line = encode(text.points) + "\n";
    std::vector<double> ours, theirs;
    std::size_t uploads = 0;
    bool exact = true;
    for (int run = 0; run < runs; ++run) {
      for (const bool backend : {true, false}) {
        const std::size_t before = input.keyboard()->keymapUploads();
        const auto start = Clock::now();
        std::u32string withEnter = text.points;
        withEnter.push_back(U'\n');
        const bool sent =
            backend ? typeThroughBackend(input, withEnter) : typeThroughWtype(sway, line);
        expected += line;
        const bool arrived = sent && awaitSize(file, expected.size());
        const double seconds = ms(Clock::now() - start) / 1000.0;
        if (!arrived || readFile(file) != expected) {
          exact = false;
          const std::string got = readFile(file);
          std::size_t same = 0;
          while (same < got.size() && same < expected.size() && got[same] == expected[same]) ++same;
          std::fprintf(stderr, "%s run %d (%s): differs at byte %zu of %zu: got \"%s\"\n",
                       text.name, run, backend ? "backend" : "wtype", same, expected.size(),
                       got.substr(same, 40).c_str());
          expected = readFile(file);  // go on from what is there
          continue;
        }
        (backend ? ours : theirs).push_back(static_cast<double>(text.points.size()) / seconds);
        if (backend) uploads += input.keyboard()->keymapUploads() - before;
      }
    }
    const double a = median(ours), b = median(theirs);
    std::printf("%-16s %12.0f %12.0f %9.2fx %12.1f %8s\n", text.name, a, b, b > 0 ? a / b : 0.0,
                static_cast<double>(uploads) / runs, exact ? "yes" : "NO");
  }
  return 0;
}
