#include "platform/x11/connection/atoms.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/x11/connection/xcb_reply.h"

namespace velmora::platform::x11 {

bool internAtoms(xcb_connection_t* connection, Atoms& atoms, int screenNumber) {
  const std::string managerSelection = "WM_S" + std::to_string(screenNumber);
  const std::vector<std::pair<const char*, xcb_atom_t*>> names = {
      {"UTF8_STRING", &atoms.utf8String},
      {"COMPOUND_TEXT", &atoms.compoundText},
      {"WM_STATE", &atoms.wmState},
      {"_NET_WM_NAME", &atoms.netWmName},
      {"_NET_WM_PID", &atoms.netWmPid},
      {"_NET_WM_WINDOW_TYPE", &atoms.netWmWindowType},
      {"_NET_WM_STATE", &atoms.netWmState},
      {"_NET_FRAME_EXTENTS", &atoms.netFrameExtents},
      {"_GTK_FRAME_EXTENTS", &atoms.gtkFrameExtents},
      {"_NET_ACTIVE_WINDOW", &atoms.netActiveWindow},
      {"_NET_RESTACK_WINDOW", &atoms.netRestackWindow},
      {"_NET_CLIENT_LIST", &atoms.netClientList},
      {"_NET_SUPPORTED", &atoms.netSupported},
      {"_NET_SUPPORTING_WM_CHECK", &atoms.netSupportingWmCheck},
      {managerSelection.c_str(), &atoms.wmScreenSelection},
      {"WM_PROTOCOLS", &atoms.wmProtocols},
      {"WM_TAKE_FOCUS", &atoms.wmTakeFocus},
      {"_NET_WM_WINDOW_TYPE_DESKTOP", &atoms.typeDesktop},
      {"_NET_WM_WINDOW_TYPE_DOCK", &atoms.typeDock},
      {"_NET_WM_WINDOW_TYPE_TOOLBAR", &atoms.typeToolbar},
      {"_NET_WM_WINDOW_TYPE_MENU", &atoms.typeMenu},
      {"_NET_WM_WINDOW_TYPE_UTILITY", &atoms.typeUtility},
      {"_NET_WM_WINDOW_TYPE_SPLASH", &atoms.typeSplash},
      {"_NET_WM_WINDOW_TYPE_DIALOG", &atoms.typeDialog},
      {"_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", &atoms.typeDropdownMenu},
      {"_NET_WM_WINDOW_TYPE_POPUP_MENU", &atoms.typePopupMenu},
      {"_NET_WM_WINDOW_TYPE_TOOLTIP", &atoms.typeTooltip},
      {"_NET_WM_WINDOW_TYPE_NOTIFICATION", &atoms.typeNotification},
      {"_NET_WM_WINDOW_TYPE_COMBO", &atoms.typeCombo},
      {"_NET_WM_WINDOW_TYPE_DND", &atoms.typeDnd},
      {"_NET_WM_WINDOW_TYPE_NORMAL", &atoms.typeNormal},
      {"_NET_WM_STATE_HIDDEN", &atoms.stateHidden},
      {"_NET_WM_STATE_MODAL", &atoms.stateModal},
      {"_NET_WM_STATE_ABOVE", &atoms.stateAbove},
      {"_NET_WM_STATE_BELOW", &atoms.stateBelow},
      {"_VELMORA_TIMESTAMP", &atoms.velmoraTimestamp},
  };
  std::vector<xcb_intern_atom_cookie_t> cookies;
  cookies.reserve(names.size());
  for (const auto& [name, slot] : names) {
    cookies.push_back(
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name));
  }
  bool all = true;
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto reply = waitReply<xcb_intern_atom_reply_t>(connection, cookies[i], xcb_intern_atom_reply);
    if (!reply) {
      all = false;
      continue;
    }
    *names[i].second = reply->atom;
  }
  return all;
}

}  // namespace velmora::platform::x11
