#include "platform/x11/input/secure_input_probe.h"

#include <xcb/screensaver.h>

#include "platform/x11/connection/xcb_owned_reply.h"

namespace velmora::x11 {

bool secureInputActive(const SecureInputFacts& facts, bool protectedWindowMapped,
                       bool focusInProtectedWindow) {
  if (facts.screenSaverOn) return true;
  if (focusInProtectedWindow) return true;
  return protectedWindowMapped && facts.keyboardGrabbed;
}

X11SecureInputProbe::X11SecureInputProbe(xcb_connection_t* connection, xcb_window_t root)
    : c_(connection), root_(root) {
  probeWindow_ = xcb_generate_id(c_);
  // InputOnly, off screen and never mapped: it exists only to be named in grab requests.
  xcb_create_window(c_, 0, probeWindow_, root_, -10, -10, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c_, &xcb_screensaver_id);
  screenSaverExtension_ = ext != nullptr && ext->present != 0;
  flushWhenWritable(c_);
}

X11SecureInputProbe::~X11SecureInputProbe() {
  xcb_destroy_window(c_, probeWindow_);
  flushWhenWritable(c_);
}

std::optional<SecureInputFacts> X11SecureInputProbe::probe() { return collect(send()); }

X11SecureInputProbe::Sent X11SecureInputProbe::send(bool pointer, bool focus, bool saver) {
  // All questions in flight at once: one round trip.
  Sent sent;
  sent.keyboard = xcb_grab_keyboard(c_, 0, probeWindow_, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC,
                                    XCB_GRAB_MODE_ASYNC);
  if (pointer) {
    sent.pointer = xcb_grab_pointer(c_, 0, probeWindow_, 0, XCB_GRAB_MODE_ASYNC,
                                    XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, XCB_CURRENT_TIME);
  }
  if (focus) sent.focus = xcb_get_input_focus(c_);
  if (screenSaverExtension_ && saver) sent.saver = xcb_screensaver_query_info(c_, root_);
  return sent;
}

std::optional<SecureInputFacts> X11SecureInputProbe::collect(
    const Sent& sent, std::optional<xcb_window_t> focusRead,
    const std::function<std::optional<bool>()>& saverKnown, bool* saverAsked) {
  auto keyboard = xcbReply<xcb_grab_keyboard_reply_t>(c_, xcb_grab_keyboard_reply, sent.keyboard);
  XcbOwned<xcb_grab_pointer_reply_t> pointer;
  if (sent.pointer) {
    pointer = xcbReply<xcb_grab_pointer_reply_t>(c_, xcb_grab_pointer_reply, *sent.pointer);
  }
  XcbOwned<xcb_get_input_focus_reply_t> focus;
  if (sent.focus) {
    focus = xcbReply<xcb_get_input_focus_reply_t>(c_, xcb_get_input_focus_reply, *sent.focus);
  } else if (!focusRead) {
    focus = xcbReply<xcb_get_input_focus_reply_t>(c_, xcb_get_input_focus_reply,
                                                  xcb_get_input_focus(c_));
  }
  XcbOwned<xcb_screensaver_query_info_reply_t> saver;
  std::optional<bool> saverOn;
  if (!sent.saver && screenSaverExtension_ && saverKnown) saverOn = saverKnown();
  if (sent.saver) {
    saver = xcbReply<xcb_screensaver_query_info_reply_t>(c_, xcb_screensaver_query_info_reply,
                                                         *sent.saver);
  } else if (screenSaverExtension_ && !saverOn) {
    saver = xcbReply<xcb_screensaver_query_info_reply_t>(c_, xcb_screensaver_query_info_reply,
                                                         xcb_screensaver_query_info(c_, root_));
  }
  if (saverAsked) *saverAsked = saver != nullptr;
  if (saver) saverOn = saver->state == XCB_SCREENSAVER_STATE_ON;
  if (!keyboard || (sent.pointer && !pointer) || (!focus && !focusRead)) return std::nullopt;
  // Should a server ever grant the grab on an unmapped window, give it straight back.
  if (keyboard->status == XCB_GRAB_STATUS_SUCCESS) xcb_ungrab_keyboard(c_, XCB_CURRENT_TIME);
  if (pointer && pointer->status == XCB_GRAB_STATUS_SUCCESS) {
    xcb_ungrab_pointer(c_, XCB_CURRENT_TIME);
  }
  flushWhenWritable(c_);

  SecureInputFacts facts;
  facts.keyboardGrabbed = keyboard->status == XCB_GRAB_STATUS_ALREADY_GRABBED ||
                          keyboard->status == XCB_GRAB_STATUS_FROZEN;
  facts.pointerGrabbed = pointer && (pointer->status == XCB_GRAB_STATUS_ALREADY_GRABBED ||
                                     pointer->status == XCB_GRAB_STATUS_FROZEN);
  facts.screenSaverOn = saverOn.value_or(false);
  facts.focus = focus ? focus->focus : *focusRead;
  return facts;
}

}  // namespace velmora::x11
