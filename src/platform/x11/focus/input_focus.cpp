#include "platform/x11/focus/input_focus.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/x11/windows/window_properties.h"

namespace velmora::platform::x11 {

namespace {

// How far up a focus window may sit below its top-level (toolkits nest focus proxies a few
// levels deep), and how deep under a frame its client is searched for.
constexpr int maxClimb = 16;
constexpr int maxFrameDepth = 3;

bool isWindow(const ServerSession& session, xcb_window_t window) {
  return window != XCB_WINDOW_NONE && window != XCB_INPUT_FOCUS_POINTER_ROOT &&
         window != session.root();
}

struct Place {
  xcb_window_t parent = XCB_WINDOW_NONE;
  bool managed = false;
};

// The window's parent and whether it carries WM_STATE; empty when it is gone.
std::optional<Place> collectPlace(ServerSession& session, xcb_query_tree_cookie_t tree,
                                  xcb_get_property_cookie_t state) {
  xcb_connection_t* c = session.connection();
  auto treeReply = waitReply<xcb_query_tree_reply_t>(c, tree, xcb_query_tree_reply);
  auto stateReply = collectProperty(c, state);
  if (!treeReply) return std::nullopt;
  return Place{treeReply->parent, wmState(stateReply.get(), session.atoms()).has_value()};
}

std::optional<Place> placeOf(ServerSession& session, xcb_window_t window) {
  xcb_connection_t* c = session.connection();
  const auto tree = xcb_query_tree(c, window);
  const auto state = requestProperty(c, window, session.atoms().wmState);
  return collectPlace(session, tree, state);
}

// The first window carrying WM_STATE under the top-level, level by level; none when there is
// none (no manager marks clients: the top-level is the client).
xcb_window_t clientUnder(ServerSession& session, xcb_window_t topLevel) {
  xcb_connection_t* c = session.connection();
  std::vector<xcb_window_t> level{topLevel};
  for (int depth = 0; depth < maxFrameDepth && !level.empty(); ++depth) {
    std::vector<xcb_query_tree_cookie_t> trees;
    trees.reserve(level.size());
    for (const auto window : level) trees.push_back(xcb_query_tree(c, window));
    std::vector<xcb_window_t> children;
    for (const auto& cookie : trees) {
      auto tree = waitReply<xcb_query_tree_reply_t>(c, cookie, xcb_query_tree_reply);
      if (!tree) continue;
      const xcb_window_t* first = xcb_query_tree_children(tree.get());
      children.insert(children.end(), first, first + xcb_query_tree_children_length(tree.get()));
    }
    std::vector<xcb_get_property_cookie_t> states;
    states.reserve(children.size());
    for (const auto child : children) {
      states.push_back(requestProperty(c, child, session.atoms().wmState));
    }
    xcb_window_t found = XCB_WINDOW_NONE;
    for (std::size_t i = 0; i < children.size(); ++i) {
      auto state = collectProperty(c, states[i]);
      if (found == XCB_WINDOW_NONE && wmState(state.get(), session.atoms())) found = children[i];
    }
    if (found != XCB_WINDOW_NONE) return found;
    level = std::move(children);
  }
  return XCB_WINDOW_NONE;
}

// The client the focus window belongs to, from the focus window's own place; empty when a
// window on the way is gone (the focus is moving) or the server does not answer.
std::optional<xcb_window_t> clientOf(ServerSession& session, xcb_window_t focus, Place place) {
  if (place.managed) return focus;
  xcb_window_t window = focus;
  for (int depth = 0; place.parent != session.root(); ++depth) {
    if (place.parent == XCB_WINDOW_NONE || depth >= maxClimb) return std::nullopt;
    const auto up = placeOf(session, place.parent);
    if (!up) return std::nullopt;
    if (up->managed) return place.parent;
    window = place.parent;
    place = *up;
  }
  const xcb_window_t client = clientUnder(session, window);
  if (session.failed()) return std::nullopt;
  return client != XCB_WINDOW_NONE ? client : window;
}

}  // namespace

FocusLook InputFocusReader::send(ServerSession& session) {
  xcb_connection_t* c = session.connection();
  FocusLook look;
  look.pending = true;
  look.focus = xcb_get_input_focus(c);
  std::lock_guard guard(lock_);
  if (known_.serial == session.serial() && known_.focus != XCB_WINDOW_NONE) {
    look.guess = known_.focus;
    look.guessTree = xcb_query_tree(c, look.guess);
    look.guessState = requestProperty(c, look.guess, session.atoms().wmState);
  }
  return look;
}

void InputFocusReader::discard(ServerSession& session, FocusLook& look) {
  if (!look.pending) return;
  xcb_connection_t* c = session.connection();
  xcb_discard_reply(c, look.focus.sequence);
  if (look.guess != XCB_WINDOW_NONE) {
    xcb_discard_reply(c, look.guessTree.sequence);
    xcb_discard_reply(c, look.guessState.sequence);
  }
  look = FocusLook{};
}

std::optional<xcb_window_t> InputFocusReader::collect(ServerSession& session, FocusLook& look) {
  if (!look.pending) return std::nullopt;
  const FocusLook sent = std::exchange(look, FocusLook{});
  xcb_connection_t* c = session.connection();
  auto focus = waitReply<xcb_get_input_focus_reply_t>(c, sent.focus, xcb_get_input_focus_reply);
  std::optional<Place> guessed;
  if (sent.guess != XCB_WINDOW_NONE) {
    guessed = collectPlace(session, sent.guessTree, sent.guessState);
  }
  if (!focus) return std::nullopt;
  const xcb_window_t window = focus->focus;
  if (!isWindow(session, window)) return xcb_window_t{XCB_WINDOW_NONE};

  std::optional<Place> place;
  if (window == sent.guess) {
    if (!guessed) return xcb_window_t{XCB_WINDOW_NONE};  // gone since the focus was read
    std::lock_guard guard(lock_);
    if (known_.serial == session.serial() && known_.focus == window &&
        known_.parent == guessed->parent && known_.managed == guessed->managed) {
      return known_.client;
    }
    place = guessed;
  } else {
    place = placeOf(session, window);
    if (!place) return session.failed() ? std::nullopt : std::optional(xcb_window_t{});
  }
  const auto client = clientOf(session, window, *place);
  if (!client) return session.failed() ? std::nullopt : std::optional(xcb_window_t{});
  std::lock_guard guard(lock_);
  known_ = Known{session.serial(), window, place->parent, place->managed, *client};
  return client;
}

bool giveInputFocus(ServerSession& session, xcb_window_t client) {
  xcb_connection_t* c = session.connection();
  const Atoms& atoms = session.atoms();
  const auto attributesCookie = xcb_get_window_attributes(c, client);
  const auto hintsCookie = requestProperty(c, client, XCB_ATOM_WM_HINTS);
  const auto protocolsCookie = requestProperty(c, client, atoms.wmProtocols);
  auto attributes = waitReply<xcb_get_window_attributes_reply_t>(c, attributesCookie,
                                                                 xcb_get_window_attributes_reply);
  auto hints = collectProperty(c, hintsCookie);
  auto protocols = collectProperty(c, protocolsCookie);
  // Only a viewable window can hold the focus (the server refuses any other).
  if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) return false;

  // WM_HINTS: flags, then input. A client that sets no input hint is given the focus, as
  // managers do.
  constexpr std::uint32_t inputHint = 1;
  const auto hintWords = propertyItems(hints.get(), XCB_ATOM_WM_HINTS);
  const bool input = hintWords.size() < 2 || !(hintWords[0] & inputHint) || hintWords[1] != 0;
  const auto protocolList = propertyItems(protocols.get(), XCB_ATOM_ATOM);
  const bool takeFocus =
      std::find(protocolList.begin(), protocolList.end(), atoms.wmTakeFocus) != protocolList.end();
  if (!input && !takeFocus) return false;  // ICCCM's "no input" model

  // A current timestamp: the server ignores a focus change older than the last one, and a
  // client taking the focus itself passes the message's time on.
  const auto time = session.serverTime();
  if (!time) return false;
  if (input) {
    xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, client, *time);
  }
  if (takeFocus) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = client;
    message.type = atoms.wmProtocols;
    message.data.data32[0] = atoms.wmTakeFocus;
    message.data.data32[1] = *time;
    xcb_send_event(c, 0, client, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
  }
  // A round trip: the requests reached the server before we report them sent.
  auto sync =
      waitReply<xcb_get_input_focus_reply_t>(c, xcb_get_input_focus(c), xcb_get_input_focus_reply);
  return sync && !session.failed();
}

bool raiseClient(ServerSession& session, xcb_window_t client) {
  xcb_connection_t* c = session.connection();
  const std::uint32_t above = XCB_STACK_MODE_ABOVE;
  xcb_configure_window(c, client, XCB_CONFIG_WINDOW_STACK_MODE, &above);
  auto sync =
      waitReply<xcb_get_input_focus_reply_t>(c, xcb_get_input_focus(c), xcb_get_input_focus_reply);
  return sync && !session.failed();
}

}  // namespace velmora::platform::x11
