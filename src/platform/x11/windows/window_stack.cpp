#include "platform/x11/windows/window_stack.h"

#include <algorithm>
#include <map>
#include <memory>

#include "platform/x11/windows/client_pid.h"
#include "platform/x11/windows/monitor_displays.h"
#include "platform/x11/windows/window_layers.h"
#include "platform/x11/windows/window_manager_identity.h"
#include "platform/x11/windows/window_properties.h"

namespace velmora::platform::x11 {

namespace {

// How deep under a frame a client the manager does not list is searched for (managers nest it
// one or two levels down).
constexpr int maxFrameDepth = 3;
// How far a listed client, or a window looked at, is climbed to the root's child holding it: a
// bound on a tree the server keeps finite anyway, far deeper than any manager nests.
constexpr int maxClimb = 32;

struct Candidate {
  xcb_window_t client;
  xcb_window_t topLevel;
  bool overrideRedirect;
  bool topLevelViewable;
  // With no window manager running: a mapped top-level, an application window by itself.
  bool unmanagedTopLevel = false;
};

void placeOnDisplays(ClientWindow& window,
                     const std::optional<std::vector<MonitorDisplay>>& monitors) {
  // A window wholly outside every display (parked at -1000,-1000) is on no screen.
  if (window.bounds && monitors)
    window.onDisplays = !outsideEveryDisplay(*window.bounds, *monitors);
}

// The requests describing one candidate, sent together for all candidates. What only some
// windows need (WM_NAME without _NET_WM_NAME, _NET_WM_PID where the server cannot tell, the
// frame's own geometry without _NET_FRAME_EXTENTS) is asked in a second round, for those alone.
struct Description {
  xcb_get_window_attributes_cookie_t attributes;
  xcb_get_geometry_cookie_t clientGeometry;
  xcb_translate_coordinates_cookie_t origin;
  xcb_get_property_cookie_t netName, types, states, frameExtents, gtkExtents, wmState;
};

Description requestDescription(ServerSession& session, const Candidate& candidate) {
  xcb_connection_t* c = session.connection();
  const Atoms& atoms = session.atoms();
  const xcb_window_t w = candidate.client;
  return Description{
      xcb_get_window_attributes(c, w),
      xcb_get_geometry(c, w),
      xcb_translate_coordinates(c, w, session.root(), 0, 0),
      requestProperty(c, w, atoms.netWmName),
      requestProperty(c, w, atoms.netWmWindowType),
      requestProperty(c, w, atoms.netWmState),
      requestProperty(c, w, atoms.netFrameExtents),
      requestProperty(c, w, atoms.gtkFrameExtents),
      requestProperty(c, w, atoms.wmState),
  };
}

Rect clientRect(const xcb_get_geometry_reply_t& client,
                const xcb_translate_coordinates_reply_t& origin) {
  const double border = client.border_width;
  return Rect{origin.dst_x - border, origin.dst_y - border, client.width + 2 * border,
              client.height + 2 * border};
}

Rect withFrame(const Rect& client, const std::vector<std::uint32_t>& frame) {
  // left, right, top, bottom
  return Rect{client.x - frame[0], client.y - frame[2], client.width + frame[0] + frame[1],
              client.height + frame[2] + frame[3]};
}

Rect withoutShadow(const Rect& rect, const std::vector<std::uint32_t>& shadow) {
  if (shadow.size() < 4) return rect;
  const Rect inner{rect.x + shadow[0], rect.y + shadow[2], rect.width - shadow[0] - shadow[1],
                   rect.height - shadow[2] - shadow[3]};
  return inner.width > 0 && inner.height > 0 ? inner : rect;
}

// What the first round left open for one window.
struct Pending {
  bool name = false, pid = false, frame = false;
  std::vector<std::uint32_t> shadow;
  xcb_get_property_cookie_t wmName{};
  OwnerPidRequest owner{};
  xcb_get_geometry_cookie_t topLevelGeometry{};
};

ClientWindow collectDescription(ServerSession& session, const Candidate& candidate, Description& d,
                                const ServerPidBatch& owners, Pending& pending) {
  xcb_connection_t* c = session.connection();
  const Atoms& atoms = session.atoms();
  auto attributes = waitReply<xcb_get_window_attributes_reply_t>(c, d.attributes,
                                                                 xcb_get_window_attributes_reply);
  auto geometry = waitReply<xcb_get_geometry_reply_t>(c, d.clientGeometry, xcb_get_geometry_reply);
  auto origin =
      waitReply<xcb_translate_coordinates_reply_t>(c, d.origin, xcb_translate_coordinates_reply);
  auto netName = collectProperty(c, d.netName);
  auto types = collectProperty(c, d.types);
  auto states = collectProperty(c, d.states);
  auto frameExtents = collectProperty(c, d.frameExtents);
  auto gtkExtents = collectProperty(c, d.gtkExtents);
  auto clientState = collectProperty(c, d.wmState);
  const auto server = owners.answerFor(session, candidate.client);

  ClientWindow window;
  window.client = candidate.client;
  window.topLevel = candidate.topLevel;
  window.overrideRedirect = candidate.overrideRedirect;
  window.ownerPid = server.pid;
  window.name = propertyText(netName.get(), atoms);
  const auto stateList = propertyItems(states.get(), XCB_ATOM_ATOM);
  window.layer = windowLayer(atoms, propertyItems(types.get(), XCB_ATOM_ATOM), stateList,
                             candidate.overrideRedirect);
  window.viewable =
      candidate.topLevelViewable && attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
  window.minimized =
      std::find(stateList.begin(), stateList.end(), atoms.stateHidden) != stateList.end() ||
      wmState(clientState.get(), atoms) == wmStateIconic;
  window.managed = wmState(clientState.get(), atoms).has_value();
  pending.shadow = propertyItems(gtkExtents.get(), XCB_ATOM_CARDINAL);
  const auto frame = propertyItems(frameExtents.get(), XCB_ATOM_CARDINAL);
  if (geometry && origin) {
    const Rect client = clientRect(*geometry, *origin);
    if (frame.size() >= 4) {
      window.bounds = withoutShadow(withFrame(client, frame), pending.shadow);
    } else if (candidate.client != candidate.topLevel) {
      pending.frame = true;  // reparented without extents: the frame window's own rectangle
    } else {
      window.bounds = withoutShadow(client, pending.shadow);
    }
  }
  pending.name = !window.name && attributes;
  pending.pid = !server.answered && attributes;
  return window;
}

void collectSecondRound(ServerSession& session, ClientWindow& window, Pending& pending) {
  xcb_connection_t* c = session.connection();
  if (pending.name) {
    auto wmName = collectProperty(c, pending.wmName);
    window.name = propertyText(wmName.get(), session.atoms());
  }
  if (pending.pid) window.ownerPid = collectOwnerPid(session, pending.owner);
  if (pending.frame) {
    auto top =
        waitReply<xcb_get_geometry_reply_t>(c, pending.topLevelGeometry, xcb_get_geometry_reply);
    if (top) {
      const double border = top->border_width;
      window.bounds = withoutShadow(Rect{static_cast<double>(top->x), static_cast<double>(top->y),
                                         top->width + 2 * border, top->height + 2 * border},
                                    pending.shadow);
    }
  }
}

// Replies never waited for would stay queued on the connection.
void discardDescription(xcb_connection_t* c, const Description& d) {
  for (const unsigned sequence :
       {d.attributes.sequence, d.clientGeometry.sequence, d.origin.sequence, d.netName.sequence,
        d.types.sequence, d.states.sequence, d.frameExtents.sequence, d.gtkExtents.sequence,
        d.wmState.sequence}) {
    xcb_discard_reply(c, sequence);
  }
}

// Describes every candidate; early[i], when given, holds requests already sent for candidate i,
// whose owner earlyOwners asked for.
std::vector<ClientWindow> describeAll(ServerSession& session,
                                      const std::vector<Candidate>& candidates,
                                      std::vector<std::optional<Description>> early = {},
                                      ServerPidBatch* earlyOwners = nullptr) {
  xcb_connection_t* c = session.connection();
  early.resize(candidates.size());
  std::vector<Description> requests;
  requests.reserve(candidates.size());
  std::vector<xcb_window_t> unasked;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    requests.push_back(early[i] ? *early[i] : requestDescription(session, candidates[i]));
    if (!early[i]) unasked.push_back(candidates[i].client);
  }
  ServerPidBatch owners;
  owners.request(session, unasked);
  if (earlyOwners) earlyOwners->collect(session);
  owners.collect(session);
  std::vector<ClientWindow> windows(candidates.size());
  std::vector<Pending> pending(candidates.size());
  // In the order the requests went out (see walkWindowStack): cheap for the connection to find.
  std::vector<std::size_t> order(candidates.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return requests[a].attributes.sequence < requests[b].attributes.sequence;
  });
  for (const std::size_t i : order) {
    const bool askedEarly = early[i].has_value() && earlyOwners;
    windows[i] = collectDescription(session, candidates[i], requests[i],
                                    askedEarly ? *earlyOwners : owners, pending[i]);
  }
  bool secondRound = false;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    auto& p = pending[i];
    if (p.name) p.wmName = requestProperty(c, candidates[i].client, XCB_ATOM_WM_NAME);
    // The server alone, or the window's own claim when the server cannot tell.
    if (p.pid) p.owner = requestOwnerPid(session, candidates[i].client);
    if (p.frame) p.topLevelGeometry = xcb_get_geometry(c, candidates[i].topLevel);
    secondRound |= p.name || p.pid || p.frame;
  }
  if (secondRound) {
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      collectSecondRound(session, windows[i], pending[i]);
    }
  }
  return windows;
}

std::vector<xcb_window_t> childrenOf(const xcb_query_tree_reply_t* tree) {
  if (!tree) return {};
  const xcb_window_t* first = xcb_query_tree_children(tree);
  return std::vector<xcb_window_t>(first, first + xcb_query_tree_children_length(tree));
}

// The client windows (carrying WM_STATE) under each frame, searched level by level for all frames
// at once. Index i of the result belongs to frames[i]; none when no client was found. Frames hold
// many decoration windows, so this is the slow way, kept for clients the window manager does not
// list.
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

std::optional<std::vector<ClientWindow>> walkWindowStack(ServerSession& session, bool onScreenOnly,
                                                         const OwnersSeen& ownersSeen,
                                                         UnlistedFrames unlisted) {
  xcb_connection_t* c = session.connection();
  const Atoms& atoms = session.atoms();
  // Round one: the stack, the clients the window manager lists (_NET_CLIENT_LIST), who the
  // manager is and the displays.
  const auto treeCookie = xcb_query_tree(c, session.root());
  const auto listCookie = requestProperty(c, session.root(), atoms.netClientList);
  auto managerQuestion = ManagerQuestion::send(session);
  auto monitorsRequest = requestMonitors(session);
  auto tree = waitReply<xcb_query_tree_reply_t>(c, treeCookie, xcb_query_tree_reply);
  auto list = collectProperty(c, listCookie);
  const auto manager = managerQuestion.collect(session);
  const auto monitors = collectMonitors(session, monitorsRequest);
  if (!tree) return std::nullopt;
  auto topLevels = childrenOf(tree.get());
  std::reverse(topLevels.begin(), topLevels.end());  // the server lists bottom to top
  const auto listed = propertyItems(list.get(), XCB_ATOM_WINDOW);

  // Round two, all at once: the listed clients' owners, each top-level's attributes, each listed
  // client's parent (to find its frame) and the whole description of each listed client. Sent in
  // the order they are collected: the connection finds a reply by walking those not yet
  // collected from the oldest, so replies taken in order cost nothing to find.
  std::vector<std::pair<xcb_window_t, xcb_window_t>> climbing;  // (client, window reached)
  std::map<xcb_window_t, Description> listedDescriptions;       // each listed client once
  for (const auto client : listed) {
    if (manager.owns(session, client)) continue;  // never an application window
    if (listedDescriptions.emplace(client, Description{}).second) {
      climbing.emplace_back(client, client);
    }
  }
  std::vector<xcb_window_t> listedWindows;
  for (const auto& [client, unused] : listedDescriptions) listedWindows.push_back(client);
  ServerPidBatch listedOwners;
  listedOwners.request(session, listedWindows);
  std::vector<xcb_get_window_attributes_cookie_t> attributeCookies;
  attributeCookies.reserve(topLevels.size());
  for (const auto window : topLevels)
    attributeCookies.push_back(xcb_get_window_attributes(c, window));
  std::vector<xcb_query_tree_cookie_t> climbCookies;
  for (const auto& [client, window] : climbing) climbCookies.push_back(xcb_query_tree(c, client));
  for (auto& [client, description] : listedDescriptions) {
    description = requestDescription(session, Candidate{client, client, false, false});
  }
  // The owners' answer comes first; what the caller does with the owners (reading their
  // processes) then overlaps the server's work on the rest of the round.
  if (ownersSeen) {
    xcb_flush(c);
    listedOwners.collect(session);
    ownersSeen(listedOwners.pids());
  }

  // The root's child holding each listed client, climbing a level for all of them at once. A
  // parent among the root's children needs no asking: it is the top-level (most managers put
  // the client straight into its frame, so one level does for all; icewm nests it one deeper).
  std::vector<Reply<xcb_get_window_attributes_reply_t>> topAttributes;
  topAttributes.reserve(topLevels.size());
  for (const auto& cookie : attributeCookies) {
    topAttributes.push_back(
        waitReply<xcb_get_window_attributes_reply_t>(c, cookie, xcb_get_window_attributes_reply));
  }
  std::vector<xcb_window_t> rootChildren(topLevels);
  std::sort(rootChildren.begin(), rootChildren.end());
  std::map<xcb_window_t, xcb_window_t> clientOfFrame;
  for (int depth = 0; depth < maxClimb && !climbing.empty(); ++depth) {
    if (depth > 0) {
      climbCookies.clear();
      for (const auto& [client, window] : climbing)
        climbCookies.push_back(xcb_query_tree(c, window));
    }
    std::vector<std::pair<xcb_window_t, xcb_window_t>> higher;
    for (std::size_t i = 0; i < climbing.size(); ++i) {
      auto parent = waitReply<xcb_query_tree_reply_t>(c, climbCookies[i], xcb_query_tree_reply);
      if (!parent || parent->parent == XCB_WINDOW_NONE) continue;
      if (parent->parent == session.root()) {
        clientOfFrame.emplace(climbing[i].second, climbing[i].first);
      } else if (std::binary_search(rootChildren.begin(), rootChildren.end(), parent->parent)) {
        clientOfFrame.emplace(parent->parent, climbing[i].first);
      } else {
        higher.emplace_back(climbing[i].first, parent->parent);
      }
    }
    climbing = std::move(higher);
  }

  // A top-level holding a listed client is that client's frame (or the client itself), whether
  // or not the manager made it override-redirect; only the others are asked whether they are
  // clients themselves (WM_STATE), in one round.
  std::vector<Candidate> candidates;
  std::vector<std::size_t> unknownSlots;  // index in candidates of top-levels asked for WM_STATE
  std::vector<xcb_get_property_cookie_t> stateCookies;
  std::map<xcb_window_t, Description> guessedDescriptions;
  std::vector<xcb_window_t> guessedWindows;
  std::vector<std::size_t> unlistedSlots;  // index in candidates of the manager's unlisted ones
  for (std::size_t i = 0; i < topLevels.size(); ++i) {
    const auto& attributes = topAttributes[i];
    if (!attributes || attributes->_class == XCB_WINDOW_CLASS_INPUT_ONLY) continue;
    const bool viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    if (onScreenOnly && !viewable) continue;
    const bool overrideRedirect = attributes->override_redirect != 0;
    Candidate candidate{topLevels[i], topLevels[i], overrideRedirect, viewable};
    bool standsForItself = overrideRedirect;
    const auto framed = clientOfFrame.find(topLevels[i]);
    if (framed != clientOfFrame.end()) {
      candidate.client = framed->second;
      candidate.overrideRedirect = overrideRedirect && candidate.client == topLevels[i];
      standsForItself = false;
    } else if (manager.owns(session, topLevels[i]) && (overrideRedirect || !listed.empty())) {
      // The manager's bars, menus and check window, and frames of clients it lists but has not
      // listed yet. Only a manager that lists no clients has frames to search (below), unless
      // the caller asks for the unlisted ones too (override-redirect frames included: fluxbox,
      // icewm and i3 make them so).
      if (unlisted != UnlistedFrames::searched) continue;
      candidate.overrideRedirect = false;
      standsForItself = false;
      unlistedSlots.push_back(candidates.size());
    } else if (!overrideRedirect) {
      unknownSlots.push_back(candidates.size());
      stateCookies.push_back(requestProperty(c, topLevels[i], atoms.wmState));
      standsForItself = true;  // when it turns out to be a client itself
      // With no manager, a mapped top-level is an application window as it stands.
      candidate.unmanagedTopLevel =
          !manager.running && attributes->map_state != XCB_MAP_STATE_UNMAPPED;
    }
    // Described in this round already, in case it is its own client: unlisted clients and
    // override-redirect windows then cost no round of their own.
    if (standsForItself && !listedDescriptions.count(topLevels[i])) {
      guessedDescriptions.emplace(topLevels[i], requestDescription(session, candidate));
      guessedWindows.push_back(topLevels[i]);
    }
    candidates.push_back(candidate);
  }
  listedOwners.request(session, guessedWindows);
  std::vector<xcb_window_t> frames;
  std::vector<std::size_t> frameSlots;  // index in candidates waiting for a client
  for (std::size_t k = 0; k < unknownSlots.size(); ++k) {
    auto state = collectProperty(c, stateCookies[k]);
    if (wmState(state.get(), atoms)) continue;  // a client without a frame
    auto& candidate = candidates[unknownSlots[k]];
    if (!manager.running) {
      // Nothing reparents: no client hides below it.
      if (!candidate.unmanagedTopLevel) candidate.client = XCB_WINDOW_NONE;
      continue;
    }
    frames.push_back(candidate.topLevel);
    frameSlots.push_back(unknownSlots[k]);
  }
  for (const std::size_t slot : unlistedSlots) {
    frames.push_back(candidates[slot].topLevel);
    frameSlots.push_back(slot);
  }
  // Frames of clients the window manager does not list: the slow search under each.
  const auto clients = clientsUnder(session, frames);
  for (std::size_t i = 0; i < frames.size(); ++i) candidates[frameSlots[i]].client = clients[i];
  // A frame without a client (one being set up or torn down) is no application window, and
  // neither is any window of the manager's own.
  std::erase_if(candidates, [&](const Candidate& k) {
    return k.client == XCB_WINDOW_NONE || manager.owns(session, k.client);
  });

  std::vector<std::optional<Description>> early(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    for (auto* sentBefore : {&listedDescriptions, &guessedDescriptions}) {
      const auto sent = sentBefore->find(candidates[i].client);
      if (sent == sentBefore->end()) continue;
      early[i] = sent->second;
      sentBefore->erase(sent);
      break;
    }
  }
  for (const auto* sentBefore : {&listedDescriptions, &guessedDescriptions}) {
    for (const auto& [client, unused] : *sentBefore) discardDescription(c, unused);
  }
  if (session.failed()) return std::nullopt;

  auto described = describeAll(session, candidates, std::move(early), &listedOwners);
  if (session.failed()) return std::nullopt;
  std::vector<ClientWindow> windows;
  windows.reserve(described.size());
  for (std::size_t i = 0; i < described.size(); ++i) {
    auto& w = described[i];
    placeOnDisplays(w, monitors);
    const bool applicationWindow =
        w.overrideRedirect || w.managed || candidates[i].unmanagedTopLevel;
    if (!applicationWindow || w.layer == layer::desktop || (onScreenOnly && !w.onScreen())) {
      continue;
    }
    windows.push_back(std::move(w));
  }
  return windows;
}

struct WindowLook::Parts {
  xcb_window_t number = XCB_WINDOW_NONE;
  xcb_window_t guess = XCB_WINDOW_NONE;  // none when there is no guess to check
  xcb_query_tree_cookie_t tree{};
  xcb_get_window_attributes_cookie_t self{};
  xcb_query_tree_cookie_t guessTree{};
  xcb_get_window_attributes_cookie_t guessAttributes{};
  ManagerQuestion manager;
  MonitorsRequest monitors;
  Description description{};
  ServerPidBatch owners;
};

WindowLook::WindowLook() = default;
WindowLook::WindowLook(WindowLook&&) noexcept = default;
WindowLook& WindowLook::operator=(WindowLook&&) noexcept = default;
WindowLook::~WindowLook() = default;

xcb_window_t WindowLook::number() const {
  return parts_ ? parts_->number : xcb_window_t{XCB_WINDOW_NONE};
}

WindowLook sendWindowLook(ServerSession& session, xcb_window_t number,
                          xcb_window_t likelyTopLevel) {
  xcb_connection_t* c = session.connection();
  WindowLook look;
  look.parts_ = std::make_unique<WindowLook::Parts>();
  auto& p = *look.parts_;
  p.number = number;
  // Who the manager is, the displays, the window's parent, its own attributes and whole
  // description, and the guessed top-level's parent and attributes, all in one round.
  p.manager = ManagerQuestion::send(session);
  p.monitors = requestMonitors(session);
  p.tree = xcb_query_tree(c, number);
  p.self = xcb_get_window_attributes(c, number);
  if (likelyTopLevel != XCB_WINDOW_NONE && likelyTopLevel != number) {
    p.guess = likelyTopLevel;
    p.guessTree = xcb_query_tree(c, likelyTopLevel);
    p.guessAttributes = xcb_get_window_attributes(c, likelyTopLevel);
  }
  p.description = requestDescription(session, Candidate{number, number, false, false});
  p.owners.request(session, {number});
  return look;
}

void discardWindowLook(ServerSession& session, WindowLook& look) {
  if (!look.parts_) return;
  xcb_connection_t* c = session.connection();
  auto& p = *look.parts_;
  p.manager.discard(session);
  discardMonitors(session, p.monitors);
  xcb_discard_reply(c, p.tree.sequence);
  xcb_discard_reply(c, p.self.sequence);
  if (p.guess != XCB_WINDOW_NONE) {
    xcb_discard_reply(c, p.guessTree.sequence);
    xcb_discard_reply(c, p.guessAttributes.sequence);
  }
  discardDescription(c, p.description);
  p.owners.collect(session);
  look.parts_.reset();
}

std::optional<ClientWindow> collectWindowLook(ServerSession& session, WindowLook& look) {
  if (!look.parts_) return std::nullopt;
  const auto parts = std::move(look.parts_);
  auto& p = *parts;
  xcb_connection_t* c = session.connection();
  const auto manager = p.manager.collect(session);
  const auto monitors = collectMonitors(session, p.monitors);
  auto tree = waitReply<xcb_query_tree_reply_t>(c, p.tree, xcb_query_tree_reply);
  auto self =
      waitReply<xcb_get_window_attributes_reply_t>(c, p.self, xcb_get_window_attributes_reply);
  Reply<xcb_query_tree_reply_t> guessTree;
  Reply<xcb_get_window_attributes_reply_t> guess;
  if (p.guess != XCB_WINDOW_NONE) {
    guessTree = waitReply<xcb_query_tree_reply_t>(c, p.guessTree, xcb_query_tree_reply);
    guess = waitReply<xcb_get_window_attributes_reply_t>(c, p.guessAttributes,
                                                         xcb_get_window_attributes_reply);
  }
  const auto giveUp = [&]() -> std::optional<ClientWindow> {
    discardDescription(c, p.description);
    p.owners.collect(session);
    return std::nullopt;
  };
  // The root itself has no parent; a window that is gone has no tree. The manager's own windows
  // are never application windows.
  if (!tree || tree->parent == XCB_WINDOW_NONE || manager.owns(session, p.number)) return giveUp();

  const xcb_window_t number = p.number;
  xcb_window_t topLevel = number;
  Reply<xcb_get_window_attributes_reply_t> top;
  if (tree->parent == session.root()) {
    top = std::move(self);
  } else if (p.guess != XCB_WINDOW_NONE && tree->parent == p.guess && guessTree &&
             guessTree->parent == session.root()) {
    topLevel = p.guess;
    top = std::move(guess);
  } else {
    // Climb to the root's child holding the window, a level per round trip.
    topLevel = tree->parent;
    for (int depth = 1;; ++depth) {
      auto up =
          waitReply<xcb_query_tree_reply_t>(c, xcb_query_tree(c, topLevel), xcb_query_tree_reply);
      if (!up || depth > maxClimb || up->parent == XCB_WINDOW_NONE) return giveUp();
      if (up->parent == session.root()) break;
      topLevel = up->parent;
    }
    top = waitReply<xcb_get_window_attributes_reply_t>(c, xcb_get_window_attributes(c, topLevel),
                                                       xcb_get_window_attributes_reply);
  }
  if (!top) return giveUp();
  // A frame stands for its client, whether or not the manager made it override-redirect.
  const bool overrideRedirect = top->override_redirect != 0 && topLevel == number;
  Candidate candidate{number, topLevel, overrideRedirect, top->map_state == XCB_MAP_STATE_VIEWABLE};
  candidate.unmanagedTopLevel = !manager.running && topLevel == number && !overrideRedirect &&
                                top->map_state != XCB_MAP_STATE_UNMAPPED;
  auto windows = describeAll(session, {candidate}, {p.description}, &p.owners);
  if (session.failed()) return std::nullopt;
  // A window without WM_STATE inside a frame is part of a client, not one; under a manager, a
  // top-level without it is a frame or one the manager has not taken on yet.
  auto& window = windows.front();
  if (!overrideRedirect && !window.managed && !candidate.unmanagedTopLevel) return std::nullopt;
  placeOnDisplays(window, monitors);
  return window;
}

std::optional<ClientWindow> describeWindow(ServerSession& session, xcb_window_t number,
                                           xcb_window_t likelyTopLevel) {
  auto look = sendWindowLook(session, number, likelyTopLevel);
  return collectWindowLook(session, look);
}

}  // namespace velmora::platform::x11
