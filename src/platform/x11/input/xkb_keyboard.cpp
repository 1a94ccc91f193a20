#include "platform/x11/input/xkb_keyboard.h"

// xcb/xkb.h names a member `explicit`, which C++ reserves.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xcb/xtest.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/linux/key_names.h"
#include "platform/linux/utf16_code_points.h"
#include "platform/linux/xkb_owned.h"
#include "platform/platform.h"
#include "platform/x11/connection/xcb_owned_reply.h"
#include "platform/x11/connection/xcb_reply_wait.h"
#include "platform/x11/input/borrowed_keycodes.h"

namespace velmora::x11 {
namespace {

using SteadyClock = std::chrono::steady_clock;

using ContextPtr = platform::linux_os::XkbContextPtr;
using KeymapPtr = platform::linux_os::XkbKeymapPtr;
using StatePtr = platform::linux_os::XkbStatePtr;

bool isKeypad(xkb_keysym_t sym) { return sym >= XKB_KEY_KP_Space && sym <= XKB_KEY_KP_Equal; }

// How one character is produced: these modifier keys held, then this key.
struct Stroke {
  xcb_keycode_t keycode = 0;
  std::uint8_t combo = 0;  // index into the modifier combinations
  bool keypad = false;
};

struct Slot {
  xcb_keycode_t keycode = 0;
  xkb_keysym_t lower = XKB_KEY_NoSymbol;  // what it carries now; NoSymbol when free
  xkb_keysym_t upper = XKB_KEY_NoSymbol;
  SteadyClock::time_point lastUse{};
};

}  // namespace

struct XkbKeyboard::Impl {
  xcb_connection_t* c = nullptr;
  xcb_window_t root = XCB_NONE;
  XkbKeyboardOptions options;
  std::int32_t device = -1;
  std::uint8_t xkbEventBase = 0;
  bool eventsSeen = false;
  bool dirty = true;
  ContextPtr context;
  KeymapPtr keymap;
  xkb_mod_mask_t lockedMods = 0;
  xkb_layout_index_t group = 0;

  // Modifier key sets usable for text, fewest keys first: none, Shift, Level3, Shift+Level3, ...
  std::vector<std::vector<xcb_keycode_t>> combos;
  std::unordered_map<char32_t, Stroke> strokes;
  std::vector<Slot> slots;
  std::set<xcb_keycode_t> held;
  std::size_t keymapChanges = 0;
  // The server's record of what we borrowed (null: none is kept).
  std::unique_ptr<BorrowedKeycodes> record;
  // Keymap changes clients may still be digesting: each makes every client re-read the keymap,
  // so a client can fall behind the keys we send by about that much work.
  std::size_t changesSinceWait = 0;

  // Every member is touched under this lock: requests run on one thread, the idle restore on
  // its own.
  std::mutex lock;
  // The idle restore: one thread, started with the first spare mapping, asleep until the one
  // deadline set at a request's end (or without a timeout when there is none).
  std::thread idleRestorer;
  std::condition_variable idleWake;
  std::optional<SteadyClock::time_point> idleDeadline;
  bool inRequest = false;  // between a successful begin() and finish(): strokes are in use
  bool closing = false;
  // Where text strokes go out (typeCodePoints' `via`); this connection otherwise.
  xcb_connection_t* strokesOn = nullptr;
  // When the last key of any kind went out: the keymap is not changed within the grace after it
  // (see keymapQuiet()).
  SteadyClock::time_point lastKeySent{};

  void fake(std::uint8_t type, xcb_keycode_t code) {
    xcb_test_fake_input(strokesOn ? strokesOn : c, type, code, XCB_CURRENT_TIME, root, 0, 0, 0);
    lastKeySent = SteadyClock::now();
  }

  // Before any change to the keymap. Xlib reads a client's keymap when the client decodes its
  // first key and asks to hear of changes only after that read: a change the server makes in
  // between never reaches it, and the client goes on decoding that key code with what it read
  // before. Any key we sent may be some client's first, so a change waits out the grace after
  // the last key, as it does after a spare key code's own last use. Strokes still queued on the
  // text connection go out first, so that none of them overtakes the change either.
  void keymapQuiet() {
    if (strokesOn) flushWhenWritable(strokesOn);
    waitForGrace(lastKeySent);
  }

  bool sync() {
    auto reply =
        xcbReply<xcb_get_input_focus_reply_t>(c, xcb_get_input_focus_reply, xcb_get_input_focus(c));
    return reply != nullptr;
  }

  // Level-one keysym of a key in the current group.
  xkb_keysym_t baseSym(xkb_state* base, xcb_keycode_t kc) const {
    const xkb_layout_index_t layout = xkb_state_key_get_layout(base, kc);
    if (layout == XKB_LAYOUT_INVALID) return XKB_KEY_NoSymbol;
    const xkb_keysym_t* syms = nullptr;
    const int n = xkb_keymap_key_get_syms_by_level(keymap.get(), kc, layout, 0, &syms);
    return n == 1 ? syms[0] : XKB_KEY_NoSymbol;
  }

  bool keyIsEmpty(xcb_keycode_t kc) const {
    const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(keymap.get(), kc);
    for (xkb_layout_index_t l = 0; l < layouts; ++l) {
      const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap.get(), kc, l);
      for (xkb_level_index_t v = 0; v < levels; ++v) {
        const xkb_keysym_t* syms = nullptr;
        if (xkb_keymap_key_get_syms_by_level(keymap.get(), kc, l, v, &syms) > 0) return false;
      }
    }
    return true;
  }

  // xkbcommon waits for its replies without a bound: it is asked only right after the server
  // answered a bounded round trip, so a server that stalled before is not handed over.
  bool reload() { return sync() && readKeymap(); }

  bool readKeymap() {
    KeymapPtr fresh{
        xkb_x11_keymap_new_from_device(context.get(), c, device, XKB_KEYMAP_COMPILE_NO_FLAGS)};
    if (!fresh) return false;
    StatePtr serverState{xkb_x11_state_new_from_device(fresh.get(), c, device)};
    if (!serverState) return false;
    keymap = std::move(fresh);
    lockedMods = xkb_state_serialize_mods(serverState.get(), XKB_STATE_MODS_LOCKED);
    group = xkb_state_serialize_layout(serverState.get(), XKB_STATE_LAYOUT_EFFECTIVE);
    dirty = false;

    StatePtr base{xkb_state_new(keymap.get())};
    if (!base) return false;
    xkb_state_update_mask(base.get(), 0, 0, lockedMods, 0, 0, group);
    const xkb_keycode_t minKey = std::max<xkb_keycode_t>(8, xkb_keymap_min_keycode(keymap.get()));
    const xkb_keycode_t maxKey = std::min<xkb_keycode_t>(255, xkb_keymap_max_keycode(keymap.get()));

    // Spare key codes: our own slots that still carry what we put there, plus every empty key.
    std::vector<Slot> kept;
    for (const Slot& s : slots) {
      if (s.lower == XKB_KEY_NoSymbol) continue;
      if (baseSym(base.get(), s.keycode) == s.lower) kept.push_back(s);
    }
    std::vector<Slot> fresh_slots;
    for (xkb_keycode_t kc = maxKey; kc >= minKey; --kc) {
      const auto keycode = static_cast<xcb_keycode_t>(kc);
      const auto known = std::find_if(kept.begin(), kept.end(),
                                      [&](const Slot& s) { return s.keycode == keycode; });
      if (known != kept.end()) {
        fresh_slots.push_back(*known);
      } else if (keyIsEmpty(keycode)) {
        Slot s;
        s.keycode = keycode;
        for (const Slot& old : slots) {
          if (old.keycode == keycode) s.lastUse = old.lastUse;
        }
        fresh_slots.push_back(s);
      }
      if (kc == minKey) break;
    }
    slots = std::move(fresh_slots);

    // Modifier keys that select levels; never Control, Alt or Super, which clients read as
    // shortcuts.
    auto findKey = [&](std::initializer_list<xkb_keysym_t> wanted) -> std::optional<xcb_keycode_t> {
      for (xkb_keysym_t w : wanted) {
        for (xkb_keycode_t kc = minKey; kc <= maxKey; ++kc) {
          if (baseSym(base.get(), static_cast<xcb_keycode_t>(kc)) == w) {
            return static_cast<xcb_keycode_t>(kc);
          }
        }
      }
      return std::nullopt;
    };
    const auto shift = findKey({XKB_KEY_Shift_L, XKB_KEY_Shift_R});
    const auto level3 = findKey({XKB_KEY_ISO_Level3_Shift, XKB_KEY_Mode_switch});
    const auto level5 = findKey({XKB_KEY_ISO_Level5_Shift});
    combos.clear();
    for (unsigned bits = 0; bits < 8; ++bits) {
      std::vector<xcb_keycode_t> keys;
      if ((bits & 1U) != 0) {
        if (!shift) continue;
        keys.push_back(*shift);
      }
      if ((bits & 2U) != 0) {
        if (!level3) continue;
        keys.push_back(*level3);
      }
      if ((bits & 4U) != 0) {
        if (!level5) continue;
        keys.push_back(*level5);
      }
      combos.push_back(std::move(keys));
    }
    std::sort(combos.begin(), combos.end(),
              [](const auto& a, const auto& b) { return a.size() < b.size(); });

    // What every key types under every combination, as the server will compute it.
    strokes.clear();
    for (std::size_t ci = 0; ci < combos.size(); ++ci) {
      StatePtr sim{xkb_state_new(keymap.get())};
      if (!sim) return false;
      xkb_state_update_mask(sim.get(), 0, 0, lockedMods, 0, 0, group);
      for (xcb_keycode_t m : combos[ci]) xkb_state_update_key(sim.get(), m, XKB_KEY_DOWN);
      for (xkb_keycode_t kc = minKey; kc <= maxKey; ++kc) {
        const char32_t ch = xkb_state_key_get_utf32(sim.get(), kc);
        if (ch == 0) continue;
        const xkb_keysym_t sym = xkb_state_key_get_one_sym(sim.get(), kc);
        Stroke candidate{static_cast<xcb_keycode_t>(kc), static_cast<std::uint8_t>(ci),
                         isKeypad(sym)};
        auto [it, inserted] = strokes.emplace(ch, candidate);
        // Main keys before keypad keys (whose meaning follows Num Lock), then fewer modifiers.
        if (!inserted && it->second.keypad && !candidate.keypad) it->second = candidate;
      }
    }
    return true;
  }

  bool refreshIfNeeded() {
    if (dirty || !eventsSeen || !keymap) return reload();
    return true;
  }

  // Before a key code a client may still be decoding is remapped or restored: the grace after
  // its last use, lengthened by the keymap re-reads clients still have to do.
  void waitForGrace(SteadyClock::time_point lastUse) {
    if (lastUse == SteadyClock::time_point{}) return;
    const auto backlog = std::min<std::chrono::milliseconds>(
        std::chrono::milliseconds(10) * static_cast<long>(changesSinceWait),
        std::chrono::milliseconds(2000));
    const auto ready = lastUse + options.spareGrace + backlog;
    // In slices, so that a cancelled request does not sit out the grace.
    for (auto now = SteadyClock::now(); ready > now; now = SteadyClock::now()) {
      if (platform::RequestScope::requestCanceled()) return;
      std::this_thread::sleep_for(std::min<SteadyClock::duration>(ready - now, replyWaitSlice));
    }
    changesSinceWait = 0;
  }

  // Puts a second character on the Shift level of a key code that carries one: its first level
  // stays as it is, so a client decoding an earlier key on it still reads the same character.
  bool addToHalfUsedSlot(xkb_keysym_t sym) {
    for (Slot& slot : slots) {
      if (slot.lower == XKB_KEY_NoSymbol || slot.upper != slot.lower) continue;
      keymapQuiet();
      if (platform::RequestScope::requestCanceled()) return false;
      slot.upper = sym;
      if (record) record->add({{slot.keycode, slot.lower, slot.upper}});
      const std::array<xcb_keysym_t, 2> syms{slot.lower, slot.upper};
      xcb_change_keyboard_mapping(c, 1, slot.keycode, 2, syms.data());
      ++keymapChanges;
      ++changesSinceWait;
      return sync() && readKeymap();
    }
    return false;
  }

  // Gives spare key codes the keysym pairs wanted (in one keymap change where possible).
  bool mapSlots(const std::vector<std::pair<xkb_keysym_t, xkb_keysym_t>>& wanted) {
    std::vector<std::size_t> chosen;
    std::set<std::size_t> taken;
    for (const auto& pair : wanted) {
      const auto already = std::find_if(slots.begin(), slots.end(), [&](const Slot& s) {
        return s.lower == pair.first && s.upper == pair.second;
      });
      if (already != slots.end()) continue;
      std::optional<std::size_t> pick;
      for (std::size_t i = 0; i < slots.size(); ++i) {
        if (taken.count(i) == 0 && slots[i].lower == XKB_KEY_NoSymbol) {
          pick = i;
          break;
        }
      }
      if (!pick) {  // all carry something: the least recently used one
        for (std::size_t i = 0; i < slots.size(); ++i) {
          if (taken.count(i) != 0) continue;
          if (!pick || slots[i].lastUse < slots[*pick].lastUse) pick = i;
        }
      }
      if (!pick) break;
      taken.insert(*pick);
      waitForGrace(slots[*pick].lastUse);
      slots[*pick].lower = pair.first;
      slots[*pick].upper = pair.second;
      chosen.push_back(*pick);
    }
    if (chosen.empty()) return true;
    keymapQuiet();
    if (platform::RequestScope::requestCanceled()) return false;
    if (record) {
      std::vector<BorrowedKeycode> borrowed;
      for (std::size_t i : chosen)
        borrowed.push_back({slots[i].keycode, slots[i].lower, slots[i].upper});
      record->add(borrowed);
    }
    for (std::size_t i : chosen) {
      const std::array<xcb_keysym_t, 2> syms{slots[i].lower, slots[i].upper};
      xcb_change_keyboard_mapping(c, 1, slots[i].keycode, 2, syms.data());
    }
    ++keymapChanges;
    ++changesSinceWait;
    // The server has the new mapping (and has told every client) before any key uses it.
    if (!sync()) return false;
    return readKeymap();
  }

  // Whether a key code's core mapping (one row of GetKeyboardMapping) is still the pair we put
  // there; the server repeats the pair for the second group.
  static bool carriesOurPair(const xcb_keysym_t* row, std::uint8_t width, const Slot& slot) {
    return BorrowedKeycodes::rowCarries(row, width, slot.lower, slot.upper);
  }

  // Every spare mapping (`all`, waiting out the grace first: the keyboard is going), or only
  // those unused for options.restoreAfter, which no client can still be decoding. A spare key
  // code is one that had no keysym at all before we borrowed it, so giving it back is emptying
  // it again; that happens only while it still carries exactly what we put there: a key code the
  // user or another program has remapped since is theirs now, and is left as they made it.
  void restoreSlots(bool all) {
    std::vector<std::size_t> used;
    SteadyClock::time_point latest{};
    const auto now = SteadyClock::now();
    xcb_keycode_t first = 255, last = 0;
    for (std::size_t i = 0; i < slots.size(); ++i) {
      if (slots[i].lower == XKB_KEY_NoSymbol) continue;
      if (!all && now - slots[i].lastUse < options.restoreAfter) continue;
      used.push_back(i);
      latest = std::max(latest, slots[i].lastUse);
      first = std::min(first, slots[i].keycode);
      last = std::max(last, slots[i].keycode);
    }
    if (used.empty() || xcb_connection_has_error(c) != 0) return;
    if (all) waitForGrace(latest);
    // What the keys carry now, read afresh (a change made meanwhile may not have reached us).
    auto current = boundedReply<xcb_get_keyboard_mapping_reply_t>(
        xcb_get_keyboard_mapping(c, first, static_cast<std::uint8_t>(last - first + 1)).sequence);
    if (!current) return;  // no answer: nothing is changed, a later restore tries again
    const xcb_keysym_t* rows = xcb_get_keyboard_mapping_keysyms(current.get());
    const std::uint8_t width = current->keysyms_per_keycode;
    std::vector<xcb_keycode_t> theirs;
    bool changed = false;
    for (std::size_t i : used) {
      Slot& slot = slots[i];
      const xcb_keysym_t* row = rows + static_cast<std::size_t>(slot.keycode - first) * width;
      if (carriesOurPair(row, width, slot)) {
        const std::array<xcb_keysym_t, 2> none{XKB_KEY_NoSymbol, XKB_KEY_NoSymbol};
        xcb_change_keyboard_mapping(c, 1, slot.keycode, 2, none.data());
        changed = true;
      } else {
        theirs.push_back(slot.keycode);
      }
      slot.lower = slot.upper = XKB_KEY_NoSymbol;
    }
    // A remapped key code is no spare any more.
    slots.erase(std::remove_if(slots.begin(), slots.end(),
                               [&](const Slot& s) {
                                 return std::find(theirs.begin(), theirs.end(), s.keycode) !=
                                        theirs.end();
                               }),
                slots.end());
    if (changed) {
      ++keymapChanges;
      boundedReply<xcb_get_input_focus_reply_t>(xcb_get_input_focus(c).sequence);
    }
    if (record) record->replaceOwn(borrowedNow());
    dirty = true;
  }

  std::vector<BorrowedKeycode> borrowedNow() const {
    std::vector<BorrowedKeycode> now;
    for (const Slot& s : slots) {
      if (s.lower != XKB_KEY_NoSymbol) now.push_back({s.keycode, s.lower, s.upper});
    }
    return now;
  }

  // Key codes left mapped by keyboards that are gone (their process was killed) are given back
  // and become spare again; true when there were any, and the keymap was read again.
  bool giveBackForTheDead() {
    if (!record || record->giveBackForTheDead() == 0) return false;
    ++keymapChanges;
    return reload();
  }

  // A reply waited for a second at most: restoring must not hold up the helper's exit (or, on
  // the idle thread, the keyboard's lock) on a server that has stopped answering.
  template <class Reply>
  XcbOwned<Reply> boundedReply(unsigned int sequence) {
    void* raw = nullptr;
    const auto waited = waitForReply(c, sequence, &raw, nullptr, std::chrono::milliseconds(1000));
    // One given up on is the wait's to discard (or to keep as its stall marker).
    if (waited == ReplyWait::arrived) return XcbOwned<Reply>{static_cast<Reply*>(raw)};
    return nullptr;
  }

  // At a request's end: the one wake that gives back what it left mapped once it has been idle
  // for options.restoreAfter, even if no request follows. No mapping, no deadline.
  void armIdleRestore() {
    std::optional<SteadyClock::time_point> latest;
    for (const Slot& s : slots) {
      if (s.lower == XKB_KEY_NoSymbol) continue;
      if (!latest || s.lastUse > *latest) latest = s.lastUse;
    }
    idleDeadline.reset();
    if (!latest) return;
    idleDeadline = *latest + options.restoreAfter;
    if (idleRestorer.joinable()) {
      idleWake.notify_one();
      return;
    }
    try {
      idleRestorer = std::thread([this] { idleRestoreLoop(); });
    } catch (const std::system_error&) {
      // No thread to be had: the next request's begin() or the keyboard's end restores.
    }
  }

  void idleRestoreLoop() {
    std::unique_lock guard(lock);
    while (!closing) {
      if (!idleDeadline) {
        idleWake.wait(guard);
        continue;
      }
      const auto due = *idleDeadline;
      if (SteadyClock::now() < due) {
        idleWake.wait_until(guard, due);
        continue;
      }
      idleDeadline.reset();
      if (inRequest) continue;  // its finish() sets the deadline again
      // The deadline followed the last use, so every mapping is idle long enough now; one left
      // (the server did not answer) waits for the next request rather than a retry loop.
      restoreSlots(false);
      flushWhenWritable(c);
    }
  }

  void releaseHeld() {
    for (xcb_keycode_t kc : held) fake(XCB_KEY_RELEASE, kc);
    held.clear();
    flushWhenWritable(c);
  }

  void touchSlot(xcb_keycode_t kc) {
    for (Slot& s : slots) {
      if (s.keycode == kc) s.lastUse = SteadyClock::now();
    }
  }

  void strike(const Stroke& stroke) {
    const auto& mods = combos[stroke.combo];
    for (xcb_keycode_t m : mods) fake(XCB_KEY_PRESS, m);
    fake(XCB_KEY_PRESS, stroke.keycode);
    fake(XCB_KEY_RELEASE, stroke.keycode);
    for (auto it = mods.rbegin(); it != mods.rend(); ++it) fake(XCB_KEY_RELEASE, *it);
    touchSlot(stroke.keycode);
  }

  // The key code carrying `sym` at the lowest level of the current group, if any.
  std::optional<xcb_keycode_t> keycodeFor(xkb_keysym_t sym) {
    StatePtr base{xkb_state_new(keymap.get())};
    if (!base) return std::nullopt;
    xkb_state_update_mask(base.get(), 0, 0, lockedMods, 0, 0, group);
    const xkb_keycode_t minKey = std::max<xkb_keycode_t>(8, xkb_keymap_min_keycode(keymap.get()));
    const xkb_keycode_t maxKey = std::min<xkb_keycode_t>(255, xkb_keymap_max_keycode(keymap.get()));
    for (xkb_level_index_t level = 0; level < 8; ++level) {
      for (xkb_keycode_t kc = minKey; kc <= maxKey; ++kc) {
        const xkb_layout_index_t layout = xkb_state_key_get_layout(base.get(), kc);
        if (layout == XKB_LAYOUT_INVALID) continue;
        if (level >= xkb_keymap_num_levels_for_key(keymap.get(), kc, layout)) continue;
        const xkb_keysym_t* syms = nullptr;
        const int n = xkb_keymap_key_get_syms_by_level(keymap.get(), kc, layout, level, &syms);
        for (int i = 0; i < n; ++i) {
          if (syms[i] == sym) return static_cast<xcb_keycode_t>(kc);
        }
      }
    }
    return std::nullopt;
  }

  std::optional<KeyboardFailure> typeOne(char32_t cp) {
    // A line break is the Return key, as on every keyboard.
    const char32_t wanted = cp == U'\n' ? U'\r' : cp;
    auto it = strokes.find(wanted);
    if (it == strokes.end()) {
      const xkb_keysym_t sym = xkb_utf32_to_keysym(wanted);
      if (sym == XKB_KEY_NoSymbol) return KeyboardFailure::notTypable;
      if (slots.empty() && !giveBackForTheDead()) return KeyboardFailure::noSpareKeycode;
      if (slots.empty()) return KeyboardFailure::noSpareKeycode;
      const bool freeSlot = std::any_of(slots.begin(), slots.end(),
                                        [](const Slot& s) { return s.lower == XKB_KEY_NoSymbol; });
      if (freeSlot || !addToHalfUsedSlot(sym)) {
        if (!mapSlots({{sym, sym}})) return KeyboardFailure::serverError;
      }
      it = strokes.find(wanted);
      if (it == strokes.end() && !mapSlots({{sym, sym}})) return KeyboardFailure::serverError;
      it = strokes.find(wanted);
      if (it == strokes.end()) return KeyboardFailure::noSpareKeycode;
    }
    strike(it->second);
    return std::nullopt;
  }
};

XkbKeyboard::XkbKeyboard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<XkbKeyboard> XkbKeyboard::create(xcb_connection_t* connection, xcb_window_t root,
                                                 XkbKeyboardOptions options) {
  const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(connection, &xcb_test_id);
  if (xtest == nullptr || xtest->present == 0) return nullptr;
  // xkbcommon's setup waits without a bound: it is asked only of a server that answers now.
  if (!xcbReply<xcb_get_input_focus_reply_t>(connection, xcb_get_input_focus_reply,
                                             xcb_get_input_focus(connection))) {
    return nullptr;
  }
  std::uint8_t eventBase = 0;
  if (xkb_x11_setup_xkb_extension(
          connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
          XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, &eventBase, nullptr) == 0) {
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  impl->c = connection;
  impl->root = root;
  impl->options = options;
  impl->xkbEventBase = eventBase;
  impl->device = xkb_x11_get_core_keyboard_device_id(connection);
  impl->context.reset(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
  if (impl->device < 0 || !impl->context) return nullptr;
  if (options.selectEvents) {
    const std::uint16_t events = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY |
                                 XCB_XKB_EVENT_TYPE_MAP_NOTIFY | XCB_XKB_EVENT_TYPE_STATE_NOTIFY;
    const std::uint16_t parts =
        XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS | XCB_XKB_MAP_PART_MODIFIER_MAP |
        XCB_XKB_MAP_PART_EXPLICIT_COMPONENTS | XCB_XKB_MAP_PART_KEY_ACTIONS |
        XCB_XKB_MAP_PART_VIRTUAL_MODS | XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP;
    xcb_xkb_select_events(connection, static_cast<xcb_xkb_device_spec_t>(impl->device), events, 0,
                          events, parts, parts, nullptr);
  }
  // What keyboards killed before us left borrowed is spare again before we look for spares.
  impl->record = BorrowedKeycodes::create(connection, root);
  if (impl->record) impl->record->giveBackForTheDead();
  if (!impl->reload()) return nullptr;
  return std::unique_ptr<XkbKeyboard>(new XkbKeyboard(std::move(impl)));
}

XkbKeyboard::~XkbKeyboard() {
  {
    std::lock_guard guard(impl_->lock);
    impl_->closing = true;
  }
  impl_->idleWake.notify_all();
  if (impl_->idleRestorer.joinable()) impl_->idleRestorer.join();
  // The server drops what a client sent just before it left: the releases are waited for.
  if (!impl_->held.empty()) {
    impl_->releaseHeld();
    impl_->boundedReply<xcb_get_input_focus_reply_t>(xcb_get_input_focus(impl_->c).sequence);
  }
  impl_->restoreSlots(true);
  impl_->record.reset();
  flushWhenWritable(impl_->c);
}

bool XkbKeyboard::noteEvent(const xcb_generic_event_t& event) {
  std::lock_guard guard(impl_->lock);
  const std::uint8_t type = event.response_type & 0x7fU;
  if (type == XCB_MAPPING_NOTIFY) {
    impl_->dirty = true;
    return true;
  }
  if (type != impl_->xkbEventBase) return false;
  impl_->eventsSeen = true;
  impl_->dirty = true;  // map, keyboard or lock/group change: all read again at the next begin()
  return true;
}

bool XkbKeyboard::begin() {
  std::lock_guard guard(impl_->lock);
  impl_->restoreSlots(false);
  impl_->inRequest = impl_->refreshIfNeeded();
  return impl_->inRequest;
}

void XkbKeyboard::finish() {
  std::lock_guard guard(impl_->lock);
  impl_->releaseHeld();
  impl_->restoreSlots(false);
  impl_->inRequest = false;
  impl_->armIdleRestore();
  flushWhenWritable(impl_->c);
}

std::optional<KeyboardFailure> XkbKeyboard::key(std::string_view name, bool pressed) {
  std::lock_guard guard(impl_->lock);
  const auto sym = platform::linux_os::keysymForKeyName(name);
  if (!sym) return KeyboardFailure::unknownKeyName;
  // Keys sent to a stalled server (seen stalled on any connection: the guards read another)
  // would reach the desktop whenever it answers again, too late.
  if (anyConnectionStalled()) return KeyboardFailure::serverError;
  if (!impl_->keymap && !impl_->reload()) return KeyboardFailure::serverError;
  auto keycode = impl_->keycodeFor(*sym);
  if (!keycode) {
    // A layout without this key (a Latin letter under a Cyrillic layout): a spare key code
    // carries it, with its capital on the shift level.
    if (impl_->slots.empty()) impl_->giveBackForTheDead();
    if (impl_->slots.empty()) return KeyboardFailure::noSpareKeycode;
    if (!impl_->mapSlots({{*sym, xkb_keysym_to_upper(*sym)}})) return KeyboardFailure::serverError;
    keycode = impl_->keycodeFor(*sym);
    if (!keycode) return KeyboardFailure::noSpareKeycode;
  }
  impl_->fake(pressed ? XCB_KEY_PRESS : XCB_KEY_RELEASE, *keycode);
  impl_->touchSlot(*keycode);
  if (pressed) {
    impl_->held.insert(*keycode);
  } else {
    impl_->held.erase(*keycode);
  }
  flushWhenWritable(impl_->c);
  return std::nullopt;
}

void XkbKeyboard::releaseHeldKeys() {
  std::lock_guard guard(impl_->lock);
  impl_->releaseHeld();
}

using platform::linux_os::codePointsOf;

std::optional<KeyboardFailure> XkbKeyboard::typeCharacter(std::u16string_view units,
                                                          xcb_connection_t* via) {
  const auto points = codePointsOf(units);
  if (!points) return KeyboardFailure::notTypable;
  return typeCodePoints(*points, via);
}

void XkbKeyboard::prepareText(std::u16string_view units) {
  // Validation has refused lone surrogates already; a text with one gets no look-ahead.
  if (const auto points = codePointsOf(units)) prepareText(*points);
}

std::optional<KeyboardFailure> XkbKeyboard::typeCodePoints(std::u32string_view codePoints,
                                                           xcb_connection_t* via) {
  std::lock_guard guard(impl_->lock);
  if (anyConnectionStalled()) return KeyboardFailure::serverError;
  if (!impl_->keymap && !impl_->reload()) return KeyboardFailure::serverError;
  if (via == impl_->c) via = nullptr;
  impl_->strokesOn = via;
  for (char32_t cp : codePoints) {
    if (auto failure = impl_->typeOne(cp)) {
      impl_->strokesOn = nullptr;
      flushWhenWritable(via ? via : impl_->c);
      return failure;
    }
  }
  impl_->strokesOn = nullptr;
  if (!via) flushWhenWritable(impl_->c);
  return std::nullopt;
}

void XkbKeyboard::prepareText(std::u32string_view codePoints) {
  std::lock_guard guard(impl_->lock);
  if (!impl_->keymap && !impl_->reload()) return;
  std::vector<xkb_keysym_t> missing;
  std::set<xkb_keysym_t> seen;
  for (char32_t cp : codePoints) {
    const char32_t wanted = cp == U'\n' ? U'\r' : cp;
    if (impl_->strokes.count(wanted) != 0) continue;
    const xkb_keysym_t sym = xkb_utf32_to_keysym(wanted);
    if (sym == XKB_KEY_NoSymbol || !seen.insert(sym).second) continue;
    missing.push_back(sym);
  }
  // Two characters per spare key code, the second on the Shift level, so a text needs half as
  // many; only free key codes are taken here, nothing a client may still be decoding.
  std::size_t freeSlots = 0;
  for (const auto& slot : impl_->slots) freeSlots += slot.lower == XKB_KEY_NoSymbol ? 1U : 0U;
  std::vector<std::pair<xkb_keysym_t, xkb_keysym_t>> pairs;
  for (std::size_t i = 0; i < missing.size() && pairs.size() < freeSlots; i += 2) {
    pairs.emplace_back(missing[i], i + 1 < missing.size() ? missing[i + 1] : missing[i]);
  }
  impl_->mapSlots(pairs);
}

bool XkbKeyboard::sync() {
  std::lock_guard guard(impl_->lock);
  return impl_->sync();
}

std::size_t XkbKeyboard::spareKeycodeCount() const {
  std::lock_guard guard(impl_->lock);
  return impl_->slots.size();
}
std::size_t XkbKeyboard::keymapChangeCount() const {
  std::lock_guard guard(impl_->lock);
  return impl_->keymapChanges;
}

}  // namespace velmora::x11
