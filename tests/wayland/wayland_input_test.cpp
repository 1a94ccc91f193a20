// Input through the virtual keyboard and pointer on headless sway: text read back from what the
// receiving client got (foot's terminal into a file, a GTK entry's value), clicks and wheel steps
// as foot reports them to a program that asked for mouse reports, and the pieces that decide
// without a compositor (the keymap, wheel steps, the session-lock probe) on their own.
#include "platform/wayland/input/wayland_input.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/wayland/connection/compositor_connection.h"
#include "platform/wayland/input/keymap_builder.h"
#include "platform/wayland/input/session_lock_probe.h"
#include "platform/wayland/input/virtual_pointer.h"
#include "support/child_process.h"
#include "support/read_file.h"
#include "support/sway_session.h"
#include "support/x_session.h"
#include "wayland/sway_reads.h"

namespace velmora::platform::wayland {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using namespace std::chrono_literals;

constexpr unsigned unprivilegedUid = 64999;

// ---------------------------------------------------------------------------------------------
// Without a compositor

TEST(WaylandKeymap, BaseKeysTypeWithTheirLevelAndSparesCarryWhatTheLayoutLacks) {
  const auto builder = KeymapBuilder::create();
  ASSERT_TRUE(builder);
  ASSERT_GE(builder->spareCount(), 8u);
  const auto built = builder->build({U'中', U'é', U'😀'});
  ASSERT_TRUE(built);
  xkb_keymap* keymap = built->keymap.get();
  const xkb_mod_mask_t shift = 1u << xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_SHIFT);
  struct Case {
    char32_t character;
    std::optional<xkb_keycode_t> keycode;  // empty: any base key
    xkb_mod_mask_t mods;
  };
  const Case cases[] = {
      {U'a', std::nullopt, 0},          {U'A', std::nullopt, shift},
      {U'!', std::nullopt, shift},      {U'\r', std::nullopt, 0},
      {U'中', builder->spares()[0], 0}, {U'é', builder->spares()[1], 0},
      {U'😀', builder->spares()[2], 0},
  };
  for (const auto& c : cases) {
    const auto stroke = strokeFor(keymap, xkb_utf32_to_keysym(c.character));
    ASSERT_TRUE(stroke) << static_cast<std::uint32_t>(c.character);
    if (c.keycode) {
      EXPECT_EQ(stroke->keycode, *c.keycode);
    }
    EXPECT_LE(stroke->keycode, 255u);  // reachable by X clients too
    EXPECT_EQ(stroke->mods, c.mods) << static_cast<std::uint32_t>(c.character);
  }
  // The characters a spare was not given have no key.
  EXPECT_FALSE(strokeFor(keymap, xkb_utf32_to_keysym(U'ж')));
  // More characters than spares: refused, not cut.
  EXPECT_FALSE(builder->build(std::vector<char32_t>(builder->spareCount() + 1, U'ж')));
}

TEST(WaylandScroll, PixelsBecomeWheelStepsWithTheRestCarried) {
  struct Step {
    std::int64_t delta, steps, remainderAfter;
  };
  // One sequence, the remainder carried through it.
  const Step sequence[] = {{120, 1, 0},     {60, 0, 60}, {60, 1, 0},
                           {-130, -1, -10}, {250, 2, 0}, {-119, 0, -119}};
  std::int64_t remainder = 0;
  for (const auto& s : sequence) {
    EXPECT_EQ(scrollSteps(s.delta, remainder), s.steps) << s.delta;
    EXPECT_EQ(remainder, s.remainderAfter) << s.delta;
  }
}

TEST(WaylandSessionLock, ARunningLockerIsALockAndAnUnreadableProcIsNoTelling) {
  const fs::path root = fs::temp_directory_path() / ("velmora-proc-" + std::to_string(::getpid()));
  fs::remove_all(root);
  const std::string ours = std::to_string(::getuid());
  const std::string someoneElse = std::to_string(::getuid() + 1);
  // uid: the status file's real uid; empty for a process without one we can read.
  const auto process = [&](int pid, const std::string& comm, const std::string& uid) {
    fs::create_directories(root / std::to_string(pid));
    std::ofstream(root / std::to_string(pid) / "comm") << comm << "\n";
    if (!uid.empty()) {
      std::ofstream(root / std::to_string(pid) / "status")
          << "Name:\t" << comm << "\nUmask:\t0022\nState:\tS (sleeping)\nUid:\t" << uid << "\t"
          << uid << "\t" << uid << "\t" << uid << "\n";
    }
  };
  struct Process {
    int pid;
    std::string comm;
    std::string uid;
  };
  struct Case {
    const char* what;
    std::vector<Process> processes;
    bool locked;
  };
  const Case cases[] = {
      {"ordinary session", {{1, "systemd", "0"}, {40, "sway", ours}, {41, "foot", ours}}, false},
      {"swaylock running", {{40, "sway", ours}, {77, "swaylock", ours}}, true},
      {"gtklock running", {{40, "sway", ours}, {78, "gtklock", ours}}, true},
      {"another user's locker", {{40, "sway", ours}, {77, "swaylock", someoneElse}}, false},
      {"a locker whose user cannot be read", {{77, "swaylock", ""}}, true},
      // Start a locker or prompt for a password, but lock nothing themselves.
      {"idle daemons and a polkit agent",
       {{40, "swayidle", ours}, {41, "xss-lock", ours}, {42, "polkit-gnome-au", ours}},
       false},
      {"a /proc showing no process", {}, true},
  };
  for (const auto& c : cases) {
    fs::remove_all(root);
    fs::create_directories(root);
    fs::create_directories(root / "self");  // not a pid: skipped
    for (const auto& p : c.processes) process(p.pid, p.comm, p.uid);
    EXPECT_EQ(SessionLockProbe(root.string()).locked(), c.locked) << c.what;
  }
  fs::remove_all(root);
  EXPECT_TRUE(SessionLockProbe(root.string()).locked()) << "no /proc at all";
}

// ---------------------------------------------------------------------------------------------
// On sway

// Waits until the file holds at least `lines` line feeds; what it holds then.
std::string awaitLines(const fs::path& file, std::size_t lines) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  std::string text;
  while (std::chrono::steady_clock::now() < deadline) {
    text = readFile(file);
    if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= lines) break;
    std::this_thread::sleep_for(20ms);
  }
  return text;
}

// UTF-8 to UTF-16 for the events' clusters (test texts are well formed).
std::u16string utf16(std::string_view utf8) {
  std::u16string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    char32_t cp = 0;
    std::size_t n = 1;
    if (c < 0x80) {
      cp = c;
    } else if (c < 0xE0) {
      cp = c & 0x1F, n = 2;
    } else if (c < 0xF0) {
      cp = c & 0x0F, n = 3;
    } else {
      cp = c & 0x07, n = 4;
    }
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (utf8[i + k] & 0x3F);
    i += n;
    if (cp >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

// One typed event per code point (a surrogate pair stays together), after the whole text.
bool typeText(EventSource& source, std::string_view utf8) {
  const std::u16string units = utf16(utf8);
  source.prepareText(units);
  for (std::size_t i = 0; i < units.size(); ++i) {
    InputEvent event;
    event.type = InputEventType::typedText;
    const bool pair = units[i] >= 0xD800 && units[i] <= 0xDBFF;
    event.text = units.substr(i, pair ? 2 : 1);
    if (pair) ++i;
    if (!source.post(event)) return false;
  }
  return true;
}

bool key(EventSource& source, const std::string& name, bool down) {
  InputEvent event;
  event.type = down ? InputEventType::keyDown : InputEventType::keyUp;
  event.keyName = name;
  return source.post(event);
}

// Until the terminal's program reads what is typed (foot maps its window before its shell has
// started, and a loaded machine starts it late), a line is typed now and then; the file's length
// once one has come, from which on the text typed next is compared.
std::size_t awaitReader(EventSource& source, const fs::path& file) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!typeText(source, "ready\n")) return std::string::npos;
    for (int i = 0; i < 25; ++i) {
      const std::string text = readFile(file);
      if (!text.empty() && text.back() == '\n') {
        std::this_thread::sleep_for(200ms);  // a second ready line still on its way
        return readFile(file).size();
      }
      std::this_thread::sleep_for(20ms);
    }
  }
  return std::string::npos;
}

struct SwayInput {
  SwayInput()
      : sway(unprivilegedUid),
        connection(
            CompositorConnection::open(sway.runtimeDirectory() + "/" + sway.waylandDisplay(), 5s)) {
    if (connection) input = std::make_unique<WaylandInput>(*connection);
  }
  testing::SwaySession sway;
  std::unique_ptr<CompositorConnection> connection;
  // Made before any client starts, as a session's keyboard is there before its windows.
  std::unique_ptr<WaylandInput> input;
};

TEST(WaylandInput, TextArrivesExactlyInFootWithShiftAndControlKeys) {
  SwayInput session;
  ASSERT_TRUE(session.input) << session.sway.log();
  const fs::path typed = session.sway.folder() / "typed";
  testing::ChildProcess foot(session.sway.clientCommand(
      "foot", {"-e", "sh", "-c", "stty -echo; cat > " + typed.string()}));
  ASSERT_TRUE(focusClient(session.sway, foot.pid())) << session.sway.log();
  auto source = session.input->createEventSource();
  ASSERT_TRUE(source);
  const std::size_t start = awaitReader(*source, typed);
  ASSERT_NE(start, std::string::npos) << "foot never read what was typed";
  const std::string lines[] = {
      "Plain ASCII: The quick brown fox, 0123456789 ~!@#$%^&*()_+{}|:\"<>?`-=[]\\;',./",
      "Accents: àéîõü ÀÉÎÕÜ ß ñ ç ø å",
      "CJK: 中文字 日本語のテキスト 한국어",
      "Emoji: 😀👍🎉",
  };
  std::string expected;
  // A burst longer than libwayland's buffer of requests: none may be lost to a full socket.
  std::string burst;
  while (burst.size() < 3000) burst += "a burst of keys, ";
  ASSERT_TRUE(typeText(*source, burst + "\n"));
  expected += burst + "\n";
  for (const auto& line : lines) {
    ASSERT_TRUE(typeText(*source, line + "\n"));
    expected += line + "\n";
  }
  // Shift held over a letter key: a capital. Control-U: the terminal drops the line so far.
  ASSERT_TRUE(key(*source, "shift", true));
  ASSERT_TRUE(key(*source, "a", true));
  ASSERT_TRUE(key(*source, "a", false));
  ASSERT_TRUE(key(*source, "shift", false));
  ASSERT_TRUE(key(*source, "b", true));
  ASSERT_TRUE(key(*source, "b", false));
  ASSERT_TRUE(typeText(*source, "\n"));
  expected += "Ab\n";
  ASSERT_TRUE(typeText(*source, "wrong"));
  ASSERT_TRUE(key(*source, "control", true));
  ASSERT_TRUE(key(*source, "u", true));
  ASSERT_TRUE(key(*source, "u", false));
  ASSERT_TRUE(key(*source, "control", false));
  ASSERT_TRUE(typeText(*source, "right\n"));
  expected += "right\n";
  source.reset();
  const std::string ready = readFile(typed).substr(0, start);
  const auto readyLines = static_cast<std::size_t>(std::count(ready.begin(), ready.end(), '\n'));
  const std::string all = awaitLines(typed, readyLines + 7);
  EXPECT_EQ(all.substr(std::min(start, all.size())), expected);
}

TEST(WaylandInput, AGtkEntryLosesNoFirstCharacterAfterAKeymapChange) {
  SwayInput session;
  ASSERT_TRUE(session.input) << session.sway.log();
  auto env = session.sway.clientCommand("zenity", {"--entry", "--text=velmora"});
  // clientCommand runs env: GTK is told to take Wayland.
  env.insert(env.end() - 3, "GDK_BACKEND=wayland");
  testing::ChildProcess zenity(env);
  ASSERT_TRUE(focusClient(session.sway, zenity.pid())) << session.sway.log();
  auto source = session.input->createEventSource();
  ASSERT_TRUE(source);
  const auto uploadsBefore = session.input->keyboard()->keymapUploads();
  // Every character of each needs a spare key: a new keymap right before its first character.
  ASSERT_TRUE(typeText(*source, "中文"));
  ASSERT_TRUE(typeText(*source, "ж"));
  ASSERT_TRUE(typeText(*source, "é\n"));
  EXPECT_EQ(session.input->keyboard()->keymapUploads(), uploadsBefore + 3);
  source.reset();
  const auto line = zenity.readLine(10s);
  ASSERT_TRUE(line) << zenity.errorOutput();
  EXPECT_EQ(*line, "中文жé");
}

TEST(WaylandInput, ClicksAndWheelStepsReachTheClientWhereThePointerWasPut) {
  SwayInput session;
  ASSERT_TRUE(session.input) << session.sway.log();
  const auto outputs = session.connection->outputs();
  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_FALSE(session.input->pointerLocation());
  const fs::path typed = session.sway.folder() / "mouse";
  // X10 mouse reports: a press is ESC [ M, the button plus 32, then column and row plus 32.
  testing::ChildProcess foot(session.sway.clientCommand(
      "foot", {"-e", "sh", "-c", "stty -echo; printf '\\033[?1000h'; cat -v > " + typed.string()}));
  ASSERT_TRUE(focusClient(session.sway, foot.pid())) << session.sway.log();
  // Foot's window fills the output; the report is asked for once its shell runs.
  std::this_thread::sleep_for(300ms);
  auto source = session.input->createEventSource();
  ASSERT_TRUE(source);
  const double y = outputs[0].y + outputs[0].height / 2.0;
  // Columns stay below 95, where an X10 report is one plain character.
  const double left = outputs[0].x + 40, right = outputs[0].x + 400;
  for (const double x : {left, right}) {
    InputEvent move;
    move.location = {x, y};
    ASSERT_TRUE(source->post(move));
    EXPECT_EQ(session.input->pointerLocation(), (Point{x, y}));
    InputEvent press;
    press.type = InputEventType::leftMouseDown;
    press.location = {x, y};
    ASSERT_TRUE(source->post(press));
    press.type = InputEventType::leftMouseUp;
    ASSERT_TRUE(source->post(press));
  }
  InputEvent wheel;
  wheel.type = InputEventType::scrollWheel;
  wheel.scrollY = 120;  // one step up
  ASSERT_TRUE(source->post(wheel));
  wheel.scrollY = -240;  // two down
  ASSERT_TRUE(source->post(wheel));
  // Outside the layout: refused, the pointer left where it was.
  InputEvent outside;
  outside.location = {outputs[0].x + outputs[0].width + 10.0, y};
  EXPECT_FALSE(source->post(outside));
  EXPECT_EQ(session.input->pointerLocation(), (Point{right, y}));
  ASSERT_TRUE(typeText(*source, "\n"));
  source.reset();
  const std::string text = awaitLines(typed, 1);
  // Presses of the left button (32 + 0) at two columns, a release after each (32 + 3), then the
  // wheel: foot reports each discrete step as its scrollback multiplier's number of wheel
  // buttons (3 by default): one step up (32 + 64) and two down (32 + 65).
  std::vector<std::string> reports;
  for (std::size_t at = text.find("^[[M"); at != std::string::npos; at = text.find("^[[M", at + 4))
    reports.push_back(text.substr(at + 4, 1));
  EXPECT_EQ(reports, (std::vector<std::string>{" ", "#", " ", "#", "`", "`", "`", "a", "a", "a",
                                               "a", "a", "a"}))
      << text;
  const auto column = [&](std::size_t n) {
    std::size_t at = 0;
    for (std::size_t i = 0; i <= n; ++i) at = text.find("^[[M", i == 0 ? 0 : at + 4);
    return text.substr(at + 5, 1);
  };
  EXPECT_LT(column(0), column(2)) << "the second click is to the right of the first";
}

// On a seat with no devices of its own our pointer comes first: every client (Xwayland among
// them) then asks for its pointer before our keyboard's keymap reaches it, which Xwayland
// compiles in a process of its own. Asked the other way round, a busy Xwayland still asked for
// its relative pointer after a helper killed at once had taken the capability away, and that
// crashed wlroots 0.15.
TEST(WaylandInput, ASeatWithoutDevicesGetsOurPointerBeforeOurKeyboard) {
  testing::SwaySession sway(unprivilegedUid);
  const auto socket = sway.runtimeDirectory() + "/" + sway.waylandDisplay();
  // A client of its own that records every capability change of the seat.
  struct Watcher {
    std::vector<std::uint32_t> seen;
    wl_seat* seat = nullptr;
  } watcher;
  wl_display* display = wl_display_connect(socket.c_str());
  ASSERT_TRUE(display);
  static const wl_seat_listener seatListener{
      [](void* data, wl_seat*, std::uint32_t capabilities) {
        static_cast<Watcher*>(data)->seen.push_back(capabilities);
      },
      [](void*, wl_seat*, const char*) {}};
  static const wl_registry_listener registryListener{
      [](void* data, wl_registry* registry, std::uint32_t name, const char* interface,
         std::uint32_t) {
        auto& w = *static_cast<Watcher*>(data);
        if (std::string_view(interface) != wl_seat_interface.name || w.seat) return;
        w.seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
        wl_seat_add_listener(w.seat, &seatListener, &w);
      },
      [](void*, wl_registry*, std::uint32_t) {}};
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &registryListener, &watcher);
  wl_display_roundtrip(display);
  wl_display_roundtrip(display);
  ASSERT_TRUE(watcher.seat);
  ASSERT_EQ(watcher.seen, std::vector<std::uint32_t>{0u});

  const auto connection = CompositorConnection::open(socket, 5s);
  ASSERT_TRUE(connection);
  {
    WaylandInput input(*connection);
    constexpr std::uint32_t both = WL_SEAT_CAPABILITY_POINTER | WL_SEAT_CAPABILITY_KEYBOARD;
    EXPECT_TRUE(velmora::testing::eventually([&] {
      wl_display_roundtrip(display);
      return watcher.seen.back() == both;
    }));
    EXPECT_EQ(watcher.seen, (std::vector<std::uint32_t>{0u, WL_SEAT_CAPABILITY_POINTER, both}));
  }
  wl_seat_destroy(watcher.seat);
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
}

TEST(WaylandInput, AGoneCompositorMakesPostingFail) {
  auto sway = std::make_unique<testing::SwaySession>(unprivilegedUid);
  const auto connection =
      CompositorConnection::open(sway->runtimeDirectory() + "/" + sway->waylandDisplay(), 5s);
  ASSERT_TRUE(connection);
  WaylandInput input(*connection);
  auto source = input.createEventSource();
  ASSERT_TRUE(source);
  ASSERT_TRUE(key(*source, "a", true));
  ASSERT_TRUE(key(*source, "a", false));
  sway.reset();
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  bool failed = false;
  while (!failed && std::chrono::steady_clock::now() < deadline) {
    failed = !typeText(*source, "x");
    if (!failed) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(failed);
  EXPECT_FALSE(input.createEventSource());
  EXPECT_FALSE(input.isSecureEventInputEnabled());
}

}  // namespace
}  // namespace velmora::platform::wayland
