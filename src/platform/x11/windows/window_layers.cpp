#include "platform/x11/windows/window_layers.h"

#include <algorithm>
#include <optional>

namespace velmora::platform::x11 {

namespace {
// The first type the list names that we know decides, as EWMH asks.
std::optional<std::int64_t> layerOfType(const Atoms& atoms, xcb_atom_t type) {
  if (type == atoms.typeDesktop) return layer::desktop;
  if (type == atoms.typeDock) return layer::dock;
  if (type == atoms.typePopupMenu || type == atoms.typeDropdownMenu || type == atoms.typeCombo ||
      type == atoms.typeTooltip || type == atoms.typeDnd) {
    return layer::popUpMenu;
  }
  if (type == atoms.typeNotification) return layer::status;
  // Palettes, toolbars, torn-off menus and splash screens float above documents.
  if (type == atoms.typeUtility || type == atoms.typeToolbar || type == atoms.typeMenu ||
      type == atoms.typeSplash) {
    return layer::floating;
  }
  if (type == atoms.typeDialog || type == atoms.typeNormal) return layer::normal;
  return std::nullopt;
}
}  // namespace

std::int64_t windowLayer(const Atoms& atoms, const std::vector<std::uint32_t>& types,
                         const std::vector<std::uint32_t>& states, bool overrideRedirect) {
  std::optional<std::int64_t> byType;
  for (const auto type : types) {
    byType = layerOfType(atoms, type);
    if (byType) break;
  }
  // An untyped override-redirect window is a menu, tooltip or similar transient surface.
  if (!byType) byType = overrideRedirect ? layer::popUpMenu : layer::normal;
  if (*byType != layer::normal) return *byType;
  const auto has = [&](xcb_atom_t state) {
    return state != XCB_ATOM_NONE && std::find(states.begin(), states.end(), state) != states.end();
  };
  // A modal dialog (a file chooser, an alert) is a window the user works in, listed and reached
  // like any other, even when it asks to be kept above its parent.
  if (has(atoms.stateModal)) return layer::normal;
  if (has(atoms.stateAbove)) return layer::floating;
  return layer::normal;
}

}  // namespace velmora::platform::x11
