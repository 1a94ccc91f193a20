#include "platform/wayland/input/virtual_keyboard.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <array>
#include <thread>
#include <utility>

#include "platform/linux/key_names.h"
#include "platform/linux/unique_fd.h"
#include "platform/wayland/connection/compositor_connection.h"
#include "wayland/virtual-keyboard-unstable-v1-client.h"

namespace velmora::platform::wayland {

namespace {

constexpr std::uint32_t evdevOffset = 8;  // xkb key codes are evdev's plus 8
constexpr std::uint32_t keyReleased = 0;  // wl_keyboard.key_state
constexpr std::uint32_t keyPressed = 1;
constexpr std::uint32_t keymapFormatXkbV1 = 1;  // wl_keyboard.keymap_format.xkb_v1

// The keymap in a sealed memory file, as wl_keyboard.keymap hands it on: text and its NUL.
bool writeKeymapFile(linux_os::UniqueFd& fd, const std::string& text) {
  fd.reset(::memfd_create("velmora-keymap", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (fd.get() < 0) return false;
  const char* data = text.c_str();
  std::size_t left = text.size() + 1;
  while (left > 0) {
    const ssize_t n = ::write(fd.get(), data, left);
    if (n <= 0) return false;
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  ::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
  return true;
}

}  // namespace

std::unique_ptr<VirtualKeyboard> VirtualKeyboard::create(CompositorConnection& connection,
                                                         VirtualKeyboardOptions options) {
  if (!connection.virtualKeyboardManager() || !connection.seat() || !connection.alive()) {
    return nullptr;
  }
  auto builder = KeymapBuilder::create();
  if (!builder) return nullptr;
  zwp_virtual_keyboard_v1* keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(
      connection.virtualKeyboardManager(), connection.seat());
  if (!keyboard) return nullptr;
  std::unique_ptr<VirtualKeyboard> result(
      new VirtualKeyboard(connection, options, std::move(builder), keyboard));
  // A virtual keyboard must have a keymap before its first key.
  std::lock_guard guard(result->lock_);
  if (!result->upload({})) return nullptr;
  return result;
}

VirtualKeyboard::VirtualKeyboard(CompositorConnection& connection, VirtualKeyboardOptions options,
                                 std::unique_ptr<KeymapBuilder> builder,
                                 zwp_virtual_keyboard_v1* keyboard)
    : connection_(connection),
      options_(options),
      builder_(std::move(builder)),
      keyboard_(keyboard) {}

VirtualKeyboard::~VirtualKeyboard() {
  {
    std::lock_guard guard(lock_);
    for (const xkb_keycode_t kc : held_) sendKey(kc, false);
    held_.clear();
    if (keymap_) sendHeldModifiers();
  }
  zwp_virtual_keyboard_v1_destroy(keyboard_);
  connection_.flush();
  if (syncQueue_) wl_event_queue_destroy(syncQueue_);
}

std::uint32_t VirtualKeyboard::now() const {
  return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - start_)
                                        .count());
}

bool VirtualKeyboard::flush() {
  // The compositor hands each key to the focused client at once, and cuts off a client that
  // falls further behind than its socket holds (libwayland 1.21's server), as a client on a
  // loaded machine does under thousands of keys a second. So the keys never run ahead of the
  // compositor, and never faster than a fast typist's thousand characters a second: a client
  // may then stall for seconds and lose nothing.
  constexpr unsigned keysPerSync = 64;
  constexpr auto leastPerSync = std::chrono::milliseconds(32);
  if (keysSinceSync_ >= keysPerSync) {
    keysSinceSync_ = 0;
    if (!syncQueue_) syncQueue_ = wl_display_create_queue(connection_.display());
    const auto began = std::chrono::steady_clock::now();
    if (!connection_.roundTrip(syncQueue_, began + std::chrono::seconds(1)) &&
        !connection_.alive()) {
      return false;
    }
    std::this_thread::sleep_until(lastSync_ + leastPerSync);
    lastSync_ = std::chrono::steady_clock::now();
  }
  return connection_.flush();
}

void VirtualKeyboard::sendKey(xkb_keycode_t keycode, bool pressed) {
  ++keysSinceSync_;
  zwp_virtual_keyboard_v1_key(keyboard_, now(), keycode - evdevOffset,
                              pressed ? keyPressed : keyReleased);
}

void VirtualKeyboard::sendModifiers(xkb_mod_mask_t depressed) {
  if (sentDepressed_ == depressed) return;
  const xkb_mod_mask_t latched = xkb_state_serialize_mods(state_.get(), XKB_STATE_MODS_LATCHED);
  const xkb_mod_mask_t locked = xkb_state_serialize_mods(state_.get(), XKB_STATE_MODS_LOCKED);
  zwp_virtual_keyboard_v1_modifiers(keyboard_, depressed, latched, locked, 0);
  sentDepressed_ = depressed;
}

void VirtualKeyboard::sendHeldModifiers() {
  sendModifiers(xkb_state_serialize_mods(state_.get(), XKB_STATE_MODS_DEPRESSED));
}

bool VirtualKeyboard::upload(std::vector<char32_t> characters) {
  auto built = builder_->build(characters);
  if (!built) return false;
  linux_os::UniqueFd file;
  if (!writeKeymapFile(file, built->text)) return false;
  XkbStatePtr state{xkb_state_new(built->keymap.get())};
  if (!state) return false;
  // The base keys keep their codes across keymaps: what is held stays held.
  for (const xkb_keycode_t kc : held_) xkb_state_update_key(state.get(), kc, XKB_KEY_DOWN);
  zwp_virtual_keyboard_v1_keymap(keyboard_, keymapFormatXkbV1, file.get(),
                                 static_cast<std::uint32_t>(built->text.size() + 1));
  keymap_ = std::move(built->keymap);
  state_ = std::move(state);
  slots_ = std::move(characters);
  used_.assign(slots_.size(), uses_);
  strokes_.clear();
  ++uploads_;
  // Modifiers make our keyboard the seat's current one, so the focused client is handed the
  // keymap now rather than with the first key; then it is given time to take it.
  sentDepressed_.reset();
  sendHeldModifiers();
  if (!flush()) return false;
  std::this_thread::sleep_for(options_.keymapSettle);
  return true;
}

std::optional<KeyStroke> VirtualKeyboard::stroke(char32_t cp) {
  const auto found = strokes_.find(cp);
  if (found != strokes_.end()) return found->second;
  std::optional<KeyStroke> result;
  const auto slot = std::find(slots_.begin(), slots_.end(), cp);
  if (slot != slots_.end()) {
    result = KeyStroke{builder_->spares()[static_cast<std::size_t>(slot - slots_.begin())], 0};
  } else if (const xkb_keysym_t sym = xkb_utf32_to_keysym(cp); sym != XKB_KEY_NoSymbol) {
    result = strokeFor(keymap_.get(), sym);
  }
  strokes_.emplace(cp, result);
  return result;
}

// Keeps the characters already on spares that are still wanted or most recently used, and puts
// the wanted ones that are missing beside them; false when nothing changes (all fit already).
bool VirtualKeyboard::makeRoomFor(const std::vector<char32_t>& wanted) {
  std::vector<char32_t> missing;
  for (const char32_t cp : wanted) {
    if (!stroke(cp) && std::find(missing.begin(), missing.end(), cp) == missing.end()) {
      missing.push_back(cp);
    }
  }
  if (missing.empty()) return false;
  const std::size_t capacity = builder_->spareCount();
  if (missing.size() > capacity) missing.resize(capacity);
  // Those not wanted now are given up, least recently used first.
  std::vector<std::size_t> order(slots_.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const bool wantA = std::find(wanted.begin(), wanted.end(), slots_[a]) != wanted.end();
    const bool wantB = std::find(wanted.begin(), wanted.end(), slots_[b]) != wanted.end();
    if (wantA != wantB) return wantA;
    return used_[a] > used_[b];
  });
  std::vector<char32_t> next;
  const std::size_t keep = std::min(slots_.size(), capacity - missing.size());
  for (std::size_t i = 0; i < keep; ++i) next.push_back(slots_[order[i]]);
  const std::vector<std::uint64_t> oldUsed = used_;
  std::vector<std::uint64_t> nextUsed;
  for (std::size_t i = 0; i < keep; ++i) nextUsed.push_back(oldUsed[order[i]]);
  next.insert(next.end(), missing.begin(), missing.end());
  if (!upload(std::move(next))) return false;
  nextUsed.resize(slots_.size(), uses_);
  used_ = std::move(nextUsed);
  return true;
}

// The characters needing spares from cp on in the prepared text (cp first), as many as the
// spares hold: a text with more of them than that changes the keymap once per spareful.
std::vector<char32_t> VirtualKeyboard::upcoming(char32_t cp) {
  std::vector<char32_t> wanted{cp};
  const auto at =
      std::find(prepared_.begin() + static_cast<std::ptrdiff_t>(cursor_), prepared_.end(), cp);
  for (auto it = at; it != prepared_.end() && wanted.size() < builder_->spareCount(); ++it) {
    if (std::find(wanted.begin(), wanted.end(), *it) != wanted.end()) continue;
    const auto known = stroke(*it);
    const bool onSpare = std::find(slots_.begin(), slots_.end(), *it) != slots_.end();
    if (!known || onSpare) wanted.push_back(*it);
  }
  return wanted;
}

void VirtualKeyboard::advance(char32_t cp) {
  const auto at =
      std::find(prepared_.begin() + static_cast<std::ptrdiff_t>(cursor_), prepared_.end(), cp);
  if (at != prepared_.end()) cursor_ = static_cast<std::size_t>(at - prepared_.begin()) + 1;
}

std::optional<KeyFailure> VirtualKeyboard::key(std::string_view name, bool pressed) {
  const auto sym = linux_os::keysymForKeyName(name);
  if (!sym) return KeyFailure::unknownKeyName;
  std::lock_guard guard(lock_);
  if (!connection_.alive()) return KeyFailure::disconnected;
  const auto found = strokeFor(keymap_.get(), *sym);
  if (!found) return KeyFailure::unknownKeyName;
  // A modifier's own key changes what is depressed; the key goes first, as a real keyboard's.
  sendKey(found->keycode, pressed);
  xkb_state_update_key(state_.get(), found->keycode, pressed ? XKB_KEY_DOWN : XKB_KEY_UP);
  if (pressed) {
    held_.insert(found->keycode);
  } else {
    held_.erase(found->keycode);
  }
  sendHeldModifiers();
  return flush() ? std::nullopt : std::optional(KeyFailure::disconnected);
}

void VirtualKeyboard::releaseHeldKeys() {
  std::lock_guard guard(lock_);
  for (const xkb_keycode_t kc : held_) {
    sendKey(kc, false);
    xkb_state_update_key(state_.get(), kc, XKB_KEY_UP);
  }
  held_.clear();
  sendHeldModifiers();
  flush();
}

std::optional<KeyFailure> VirtualKeyboard::typeCharacter(std::u32string_view codePoints) {
  std::lock_guard guard(lock_);
  if (!connection_.alive()) return KeyFailure::disconnected;
  const xkb_mod_mask_t held = xkb_state_serialize_mods(state_.get(), XKB_STATE_MODS_DEPRESSED);
  for (const char32_t raw : codePoints) {
    // A line break is the Return key, as on every keyboard.
    const char32_t cp = raw == U'\n' ? U'\r' : raw;
    if (xkb_utf32_to_keysym(cp) == XKB_KEY_NoSymbol) return KeyFailure::notTypable;
    auto found = stroke(cp);
    if (!found) {
      makeRoomFor(upcoming(cp));
      found = stroke(cp);
      if (!found) return KeyFailure::noKeymap;
    }
    advance(cp);
    if (const auto slot = std::find(slots_.begin(), slots_.end(), cp); slot != slots_.end()) {
      used_[static_cast<std::size_t>(slot - slots_.begin())] = ++uses_;
    }
    sendModifiers(held | found->mods);
    sendKey(found->keycode, true);
    sendKey(found->keycode, false);
  }
  sendModifiers(held);
  return flush() ? std::nullopt : std::optional(KeyFailure::disconnected);
}

void VirtualKeyboard::prepareText(std::u32string_view codePoints) {
  std::lock_guard guard(lock_);
  if (!connection_.alive()) return;
  prepared_.clear();
  cursor_ = 0;
  std::vector<char32_t> wanted;
  for (const char32_t raw : codePoints) {
    const char32_t cp = raw == U'\n' ? U'\r' : raw;
    if (xkb_utf32_to_keysym(cp) == XKB_KEY_NoSymbol) continue;
    prepared_.push_back(cp);
    if (std::find(wanted.begin(), wanted.end(), cp) == wanted.end()) wanted.push_back(cp);
  }
  makeRoomFor(wanted);
}

std::size_t VirtualKeyboard::keymapUploads() const {
  std::lock_guard guard(lock_);
  return uploads_;
}

}  // namespace velmora::platform::wayland
