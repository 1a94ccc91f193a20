#include "platform/x11/window_stack.h"

#include <algorithm>
#include <memory>

#include "platform/x11/client_pid.h"
#include "platform/x11/window_layers.h"
#include "platform/x11/window_properties.h"

namespace velmora::platform::x11 {

namespace {

// How deep under a frame the client may sit (window managers nest it one or two levels down).
constexpr int maxFrameDepth = 3;

struct Candidate {
  xcb_window_t client;
  xcb_window_t topLevel;
  bool overrideRedirect;
  bool topLevelViewable;
};

// Every request describing one candidate, sent together.
struct Description {
  xcb_get_window_attributes_cookie_t attributes;
  xcb_get_geometry_cookie_t clientGeometry;
  xcb_get_geometry_cookie_t topLevelGeometry;
  xcb_translate_coordinates_cookie_t origin;
  xcb_get_property_cookie_t netName, wmName, types, states, frameExtents, gtkExtents, wmState;
  OwnerPidRequest owner;
};

Description requestDescription(ServerSession& session, const Candidate& candidate) {
  xcb_connection_t* c = session.connection();
  const Atoms& atoms = session.atoms();
  const xcb_window_t w = candidate.client;
  return Description{
      xcb_get_window_attributes(c, w),
      xcb_get_geometry(c, w),
      xcb_get_geometry(c, candidate.topLevel),
      xcb_translate_coordinates(c, w, session.root(), 0, 0),
      requestProperty(c, w, atoms.netWmName),
      requestProperty(c, w, XCB_ATOM_WM_NAME),
      requestProperty(c, w, atoms.netWmWindowType),
      requestProperty(c, w, atoms.netWmState),
      requestProperty(c, w, atoms.netFrameExtents),
      requestProperty(c, w, atoms.gtkFrameExtents),
      requestProperty(c, w, atoms.wmState),
      requestOwnerPid(session, w),
  };
}

std::optional<Rect> frameBounds(const xcb_get_geometry_reply_t* client,
                                const xcb_get_geometry_reply_t* topLevel,
                                const xcb_translate_coordinates_reply_t* origin,
                                const std::vector<std::uint32_t>& frame,
                                const std::vector<std::uint32_t>& shadow, bool reparented) {
  if (!client || !origin) return std::nullopt;
  const double border = client->border_width;
  Rect rect{origin->dst_x - border, origin->dst_y - border, client->width + 2 * border,
            client->height + 2 * border};
  if (frame.size() >= 4) {
    // left, right, top, bottom
    rect = Rect{rect.x - frame[0], rect.y - frame[2], rect.width + frame[0] + frame[1],
                rect.height + frame[2] + frame[3]};
  } else if (reparented && topLevel) {
    const double frameBorder = topLevel->border_width;
    rect = Rect{static_cast<double>(topLevel->x), static_cast<double>(topLevel->y),
                topLevel->width + 2 * frameBorder, topLevel->height + 2 * frameBorder};
  }
  if (shadow.size() >= 4) {
    const Rect inner{rect.x + shadow[0], rect.y + shadow[2], rect.width - shadow[0] - shadow[1],
                     rect.height - shadow[2] - shadow[3]};
    if (inner.width > 0 && inner.height > 0) rect = inner;
  }
  return rect;
}

ClientWindow collectDescription(ServerSession& session, const Candidate& candidate,
                                Description& d) {
  xcb_connection_t* c = session.connection();
  const Atoms& atoms = session.atoms();
  auto attributes = waitReply<xcb_get_window_attributes_reply_t>(c, d.attributes,
                                                                 xcb_get_window_attributes_reply);
  auto clientGeometry =
      waitReply<xcb_get_geometry_reply_t>(c, d.clientGeometry, xcb_get_geometry_reply);
  auto topGeometry =
      waitReply<xcb_get_geometry_reply_t>(c, d.topLevelGeometry, xcb_get_geometry_reply);
  auto origin =
      waitReply<xcb_translate_coordinates_reply_t>(c, d.origin, xcb_translate_coordinates_reply);
  auto netName = collectProperty(c, d.netName);
  auto wmName = collectProperty(c, d.wmName);
  auto types = collectProperty(c, d.types);
  auto states = collectProperty(c, d.states);
  auto frameExtents = collectProperty(c, d.frameExtents);
  auto gtkExtents = collectProperty(c, d.gtkExtents);
  auto state = collectProperty(c, d.wmState);

  ClientWindow window;
  window.client = candidate.client;
  window.topLevel = candidate.topLevel;
  window.overrideRedirect = candidate.overrideRedirect;
  window.ownerPid = collectOwnerPid(session, d.owner);
  window.name = propertyText(netName.get(), atoms);
  if (!window.name) window.name = propertyText(wmName.get(), atoms);
  const auto stateList = propertyItems(states.get(), XCB_ATOM_ATOM);
  window.layer = windowLayer(atoms, propertyItems(types.get(), XCB_ATOM_ATOM), stateList,
                             candidate.overrideRedirect);
  window.viewable =
      candidate.topLevelViewable && attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
  window.minimized =
      std::find(stateList.begin(), stateList.end(), atoms.stateHidden) != stateList.end() ||
      wmState(state.get(), atoms) == wmStateIconic;
  window.bounds = frameBounds(clientGeometry.get(), topGeometry.get(), origin.get(),
                              propertyItems(frameExtents.get(), XCB_ATOM_CARDINAL),
                              propertyItems(gtkExtents.get(), XCB_ATOM_CARDINAL),
                              candidate.client != candidate.topLevel);
  if (!attributes) window.viewable = false;  // gone while we looked
  return window;
}

std::vector<ClientWindow> describeAll(ServerSession& session,
                                      const std::vector<Candidate>& candidates) {
  std::vector<Description> requests;
  requests.reserve(candidates.size());
  for (const auto& candidate : candidates)
    requests.push_back(requestDescription(session, candidate));
  std::vector<ClientWindow> windows;
  windows.reserve(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    windows.push_back(collectDescription(session, candidates[i], requests[i]));
  }
  return windows;
}

std::vector<xcb_window_t> childrenOf(const xcb_query_tree_reply_t* tree) {
  if (!tree) return {};
  const xcb_window_t* first = xcb_query_tree_children(tree);
  return std::vector<xcb_window_t>(first, first + xcb_query_tree_children_length(tree));
}

// The client windows (carrying WM_STATE) under each frame, searched level by level for all frames
// at once. Index i of the result belongs to frames[i]; none when no client was found.
std::vector<xcb_window_t> clientsUnder(ServerSession& session,
                                       const std::vector<xcb_window_t>& frames) {
  xcb_connection_t* c = session.connection();
  std::vector<xcb_window_t> clients(frames.size(), XCB_WINDOW_NONE);
  // (frame index, window) pairs whose children are searched next
  std::vector<std::pair<std::size_t, xcb_window_t>> level;
  for (std::size_t i = 0; i < frames.size(); ++i) level.emplace_back(i, frames[i]);
  for (int depth = 0; depth < maxFrameDepth && !level.empty(); ++depth) {
    std::vector<xcb_query_tree_cookie_t> trees;
    for (const auto& [index, window] : level) trees.push_back(xcb_query_tree(c, window));
    std::vector<std::pair<std::size_t, xcb_window_t>> next;
    for (std::size_t i = 0; i < level.size(); ++i) {
      auto tree = waitReply<xcb_query_tree_reply_t>(c, trees[i], xcb_query_tree_reply);
      for (const auto child : childrenOf(tree.get())) next.emplace_back(level[i].first, child);
    }
    std::vector<xcb_get_property_cookie_t> states;
    for (const auto& [index, window] : next) {
      states.push_back(requestProperty(c, window, session.atoms().wmState));
    }
    std::vector<std::pair<std::size_t, xcb_window_t>> deeper;
    for (std::size_t i = 0; i < next.size(); ++i) {
      auto state = collectProperty(c, states[i]);
      const auto [index, window] = next[i];
      if (clients[index] != XCB_WINDOW_NONE) continue;
      if (wmState(state.get(), session.atoms())) {
        clients[index] = window;
      } else {
        deeper.push_back(next[i]);
      }
    }
    level.clear();
    for (const auto& entry : deeper) {
      if (clients[entry.first] == XCB_WINDOW_NONE) level.push_back(entry);
    }
  }
  return clients;
}

}  // namespace

std::optional<std::vector<ClientWindow>> walkWindowStack(ServerSession& session,
                                                         bool onScreenOnly) {
  xcb_connection_t* c = session.connection();
  auto tree =
      waitReply<xcb_query_tree_reply_t>(c, xcb_query_tree(c, session.root()), xcb_query_tree_reply);
  if (!tree) return std::nullopt;
  auto topLevels = childrenOf(tree.get());
  std::reverse(topLevels.begin(), topLevels.end());  // the server lists bottom to top

  std::vector<xcb_get_window_attributes_cookie_t> attributeCookies;
  std::vector<xcb_get_property_cookie_t> stateCookies;
  for (const auto window : topLevels) {
    attributeCookies.push_back(xcb_get_window_attributes(c, window));
    stateCookies.push_back(requestProperty(c, window, session.atoms().wmState));
  }
  std::vector<Candidate> candidates;
  std::vector<xcb_window_t> frames;
  std::vector<std::size_t> frameSlots;  // index in candidates waiting for a client
  for (std::size_t i = 0; i < topLevels.size(); ++i) {
    auto attributes = waitReply<xcb_get_window_attributes_reply_t>(c, attributeCookies[i],
                                                                   xcb_get_window_attributes_reply);
    auto state = collectProperty(c, stateCookies[i]);
    if (!attributes || attributes->_class == XCB_WINDOW_CLASS_INPUT_ONLY) continue;
    const bool viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    if (onScreenOnly && !viewable) continue;
    const bool overrideRedirect = attributes->override_redirect != 0;
    Candidate candidate{topLevels[i], topLevels[i], overrideRedirect, viewable};
    if (!overrideRedirect && !wmState(state.get(), session.atoms())) {
      candidate.client = XCB_WINDOW_NONE;
      frames.push_back(topLevels[i]);
      frameSlots.push_back(candidates.size());
    }
    candidates.push_back(candidate);
  }
  const auto clients = clientsUnder(session, frames);
  for (std::size_t i = 0; i < frames.size(); ++i) candidates[frameSlots[i]].client = clients[i];
  // A frame without a client (one being set up or torn down) is no application window.
  std::erase_if(candidates, [](const Candidate& k) { return k.client == XCB_WINDOW_NONE; });
  if (session.failed()) return std::nullopt;

  auto windows = describeAll(session, candidates);
  if (session.failed()) return std::nullopt;
  std::erase_if(windows, [&](const ClientWindow& w) {
    return w.layer == layer::desktop || (onScreenOnly && !w.onScreen());
  });
  return windows;
}

std::optional<ClientWindow> describeWindow(ServerSession& session, xcb_window_t number) {
  xcb_connection_t* c = session.connection();
  // Climb to the root's child holding the window.
  xcb_window_t topLevel = number;
  for (int depth = 0;; ++depth) {
    auto tree =
        waitReply<xcb_query_tree_reply_t>(c, xcb_query_tree(c, topLevel), xcb_query_tree_reply);
    if (!tree || depth > maxFrameDepth) return std::nullopt;
    if (tree->parent == session.root()) break;
    if (tree->parent == XCB_WINDOW_NONE) return std::nullopt;  // the root itself
    topLevel = tree->parent;
  }
  auto topCookie = xcb_get_window_attributes(c, topLevel);
  auto stateCookie = requestProperty(c, number, session.atoms().wmState);
  auto top =
      waitReply<xcb_get_window_attributes_reply_t>(c, topCookie, xcb_get_window_attributes_reply);
  auto state = collectProperty(c, stateCookie);
  if (!top) return std::nullopt;
  const bool overrideRedirect = top->override_redirect != 0 && topLevel == number;
  if (!overrideRedirect && !wmState(state.get(), session.atoms())) return std::nullopt;
  const Candidate candidate{number, topLevel, overrideRedirect,
                            top->map_state == XCB_MAP_STATE_VIEWABLE};
  auto windows = describeAll(session, {candidate});
  if (session.failed()) return std::nullopt;
  return windows.front();
}

}  // namespace velmora::platform::x11
