#include "platform/wayland/input/keymap_builder.h"

#include <cstdlib>

namespace velmora::platform::wayland {

namespace {

// X clients (through Xwayland) see key codes up to 255 only: spares stay below.
constexpr xkb_keycode_t lastX11Keycode = 255;

}  // namespace

std::unique_ptr<KeymapBuilder> KeymapBuilder::create() {
  std::unique_ptr<KeymapBuilder> builder(new KeymapBuilder());
  builder->context_.reset(xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
  if (!builder->context_) return nullptr;
  // US on a PC keyboard, without the multimedia keys the rules add (inet): their key codes are
  // spares too, a hundred and more instead of seventeen. Not the environment's XKB_DEFAULT_*:
  // those are the user's choice for their own keyboard.
  static constexpr const char* components =
      "xkb_keymap {\n"
      "  xkb_keycodes { include \"evdev+aliases(qwerty)\" };\n"
      "  xkb_types { include \"complete\" };\n"
      "  xkb_compat { include \"complete\" };\n"
      "  xkb_symbols { include \"pc+us\" };\n"
      "};\n";
  XkbKeymapPtr base{xkb_keymap_new_from_string(
      builder->context_.get(), components, XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS)};
  if (!base) return nullptr;
  char* text = xkb_keymap_get_as_string(base.get(), XKB_KEYMAP_FORMAT_TEXT_V1);
  if (!text) return nullptr;
  builder->baseText_ = text;
  std::free(text);
  // xkbcommon writes each section as `xkb_NAME "..." {` ... `\n};`.
  const auto symbols = builder->baseText_.find("xkb_symbols");
  if (symbols == std::string::npos) return nullptr;
  const auto end = builder->baseText_.find("\n};", symbols);
  if (end == std::string::npos) return nullptr;
  builder->symbolsEnd_ = end + 1;
  const xkb_keycode_t last = std::min(xkb_keymap_max_keycode(base.get()), lastX11Keycode);
  for (xkb_keycode_t kc = std::max<xkb_keycode_t>(8, xkb_keymap_min_keycode(base.get()));
       kc <= last; ++kc) {
    const char* name = xkb_keymap_key_get_name(base.get(), kc);
    if (!name || xkb_keymap_num_layouts_for_key(base.get(), kc) != 0) continue;
    builder->spares_.push_back(kc);
    builder->spareNames_.emplace_back(name);
  }
  return builder;
}

std::optional<KeymapBuilder::Built> KeymapBuilder::build(
    const std::vector<char32_t>& characters) const {
  if (characters.size() > spares_.size()) return std::nullopt;
  std::string keys;
  for (std::size_t i = 0; i < characters.size(); ++i) {
    const xkb_keysym_t sym = xkb_utf32_to_keysym(characters[i]);
    if (sym == XKB_KEY_NoSymbol) return std::nullopt;
    char symName[64];
    if (xkb_keysym_get_name(sym, symName, sizeof symName) <= 0) return std::nullopt;
    keys += "\tkey <" + spareNames_[i] + "> { [ " + symName + " ] };\n";
  }
  std::string text = baseText_;
  text.insert(symbolsEnd_, keys);
  XkbKeymapPtr keymap{xkb_keymap_new_from_string(
      context_.get(), text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS)};
  if (!keymap) return std::nullopt;
  return Built{std::move(keymap), std::move(text)};
}

std::optional<KeyStroke> strokeFor(xkb_keymap* keymap, xkb_keysym_t sym) {
  const xkb_keycode_t minKey = xkb_keymap_min_keycode(keymap);
  const xkb_keycode_t maxKey = xkb_keymap_max_keycode(keymap);
  for (xkb_level_index_t level = 0; level < 4; ++level) {
    for (xkb_keycode_t kc = minKey; kc <= maxKey; ++kc) {
      if (xkb_keymap_num_layouts_for_key(keymap, kc) == 0) continue;
      if (level >= xkb_keymap_num_levels_for_key(keymap, kc, 0)) continue;
      const xkb_keysym_t* syms = nullptr;
      const int n = xkb_keymap_key_get_syms_by_level(keymap, kc, 0, level, &syms);
      if (n != 1 || syms[0] != sym) continue;
      xkb_mod_mask_t masks[8];
      const std::size_t count = xkb_keymap_key_get_mods_for_level(keymap, kc, 0, level, masks, 8);
      if (count == 0) continue;
      // The mask with the fewest modifiers: Shift alone, not Shift with Lock.
      xkb_mod_mask_t best = masks[0];
      for (std::size_t i = 1; i < count; ++i) {
        if (__builtin_popcount(masks[i]) < __builtin_popcount(best)) best = masks[i];
      }
      return KeyStroke{kc, best};
    }
  }
  return std::nullopt;
}

}  // namespace velmora::platform::wayland
