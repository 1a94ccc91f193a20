// The atoms the backend reads and sends, interned once per connection.
#pragma once

#include <xcb/xcb.h>

namespace velmora::platform::x11 {

struct Atoms {
  xcb_atom_t utf8String = XCB_ATOM_NONE;
  xcb_atom_t compoundText = XCB_ATOM_NONE;
  xcb_atom_t wmState = XCB_ATOM_NONE;
  xcb_atom_t netWmName = XCB_ATOM_NONE;
  xcb_atom_t netWmPid = XCB_ATOM_NONE;
  xcb_atom_t netWmWindowType = XCB_ATOM_NONE;
  xcb_atom_t netWmState = XCB_ATOM_NONE;
  xcb_atom_t netFrameExtents = XCB_ATOM_NONE;
  xcb_atom_t gtkFrameExtents = XCB_ATOM_NONE;
  xcb_atom_t netActiveWindow = XCB_ATOM_NONE;
  xcb_atom_t netRestackWindow = XCB_ATOM_NONE;
  xcb_atom_t netClientList = XCB_ATOM_NONE;
  xcb_atom_t netSupported = XCB_ATOM_NONE;
  xcb_atom_t netSupportingWmCheck = XCB_ATOM_NONE;
  xcb_atom_t wmScreenSelection = XCB_ATOM_NONE;  // WM_S<screen>, owned by the screen's manager
  xcb_atom_t wmProtocols = XCB_ATOM_NONE;
  xcb_atom_t wmTakeFocus = XCB_ATOM_NONE;

  xcb_atom_t typeDesktop = XCB_ATOM_NONE;
  xcb_atom_t typeDock = XCB_ATOM_NONE;
  xcb_atom_t typeToolbar = XCB_ATOM_NONE;
  xcb_atom_t typeMenu = XCB_ATOM_NONE;
  xcb_atom_t typeUtility = XCB_ATOM_NONE;
  xcb_atom_t typeSplash = XCB_ATOM_NONE;
  xcb_atom_t typeDialog = XCB_ATOM_NONE;
  xcb_atom_t typeDropdownMenu = XCB_ATOM_NONE;
  xcb_atom_t typePopupMenu = XCB_ATOM_NONE;
  xcb_atom_t typeTooltip = XCB_ATOM_NONE;
  xcb_atom_t typeNotification = XCB_ATOM_NONE;
  xcb_atom_t typeCombo = XCB_ATOM_NONE;
  xcb_atom_t typeDnd = XCB_ATOM_NONE;
  xcb_atom_t typeNormal = XCB_ATOM_NONE;

  xcb_atom_t stateHidden = XCB_ATOM_NONE;
  xcb_atom_t stateModal = XCB_ATOM_NONE;
  xcb_atom_t stateAbove = XCB_ATOM_NONE;
  xcb_atom_t stateBelow = XCB_ATOM_NONE;

  xcb_atom_t velmoraTimestamp = XCB_ATOM_NONE;  // our own, changed to learn the server time
};

// Interns every atom in one round trip; false when the connection failed meanwhile. The
// manager selection is the one of screenNumber.
bool internAtoms(xcb_connection_t* connection, Atoms& atoms, int screenNumber = 0);

}  // namespace velmora::platform::x11
