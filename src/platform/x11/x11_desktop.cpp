#include <algorithm>
#include <functional>
#include <utility>

#include "platform/linux/login_session.h"
#include "platform/x11/windows/client_pid.h"
#include "platform/x11/x11_platform.h"

namespace velmora::platform::x11 {

bool displayReachable(const std::string& displayName) {
  // A server that took the connection but does not answer within the bound has stalled, not
  // gone: the desktop is there, and its calls are bounded.
  BoundedOpen<ServerSession> opener([displayName] { return ServerSession::open(displayName); });
  return opener.session(velmora::x11::defaultReplyBound) != nullptr || opener.pending();
}

std::optional<ClientWindow> X11Desktop::window(ServerSession& session, xcb_window_t number) {
  if (auto known = snapshot_.window(session, number)) return known;
  auto fresh = describe(session, number);
  if (session.failed()) return std::nullopt;
  snapshot_.update(session, number, fresh);
  return fresh;
}

std::optional<ClientWindow> X11Desktop::describe(ServerSession& session, xcb_window_t number) {
  constexpr std::size_t rememberedTopLevels = 4096;
  const bool inMoment = moment_.inMoment();
  std::optional<ClientWindow> window;
  const xcb_window_t guess = likelyTopLevel(number);
  // The window a moment looks at first is the one its checks are about; only it is watched.
  const bool checked = inMoment && (lookedNow_ == XCB_WINDOW_NONE || lookedNow_ == number);
  if (checked) lookedNow_ = number;
  const bool onMoment = inMoment && ahead_.session.get() == &session;
  if (checked && onMoment && ahead_.watched == number) {
    ahead_.watched = XCB_WINDOW_NONE;
    syncActive(session);
    if (auto known = watch_.unchanged(session, number)) return known;
  }
  if (checked && onMoment && ahead_.look.pending() && ahead_.look.number() == number) {
    window = collectWindowLook(session, ahead_.look);
  } else {
    if (checked) watch_.selectBefore(session, number, guess);
    window = describeWindow(session, number, guess);
  }
  if (checked) watch_.remember(session, number, window);
  std::lock_guard guard(topLevelsLock_);
  if (!window) {
    topLevels_.erase(number);
  } else if (window->topLevel != guess) {
    if (topLevels_.size() >= rememberedTopLevels) topLevels_.clear();
    topLevels_[number] = window->topLevel;
  }
  return window;
}

xcb_window_t X11Desktop::likelyTopLevel(xcb_window_t number) {
  std::lock_guard guard(topLevelsLock_);
  const auto known = topLevels_.find(number);
  return known != topLevels_.end() ? known->second : xcb_window_t{XCB_WINDOW_NONE};
}

void X11Desktop::syncActive(ServerSession& session) {
  if (momentActive_) return;  // its reply is in already
  FocusState state;
  if (ahead_.active) {
    state = focusReader_.collect(session, *ahead_.active);
    ahead_.active.reset();
  } else {
    state = focusReader_.read(session);
  }
  if (state.window) momentActive_ = state.window;
  momentInputFocus_ = state.inputFocus;
}

// Open on one thread, for the reads of one identity; looks nest, the innermost counts.
class X11Desktop::IdentityLook final : public ObservationMoment {
 public:
  explicit IdentityLook(X11Desktop& desktop) : desktop(desktop), outer_(current()) {
    current() = this;
  }
  ~IdentityLook() override { current() = outer_; }
  IdentityLook(const IdentityLook&) = delete;
  IdentityLook& operator=(const IdentityLook&) = delete;

  static IdentityLook*& current() {
    thread_local IdentityLook* look = nullptr;
    return look;
  }
  X11Desktop& desktop;
  bool checked = false;  // the server's hang-up, looked for once

 private:
  IdentityLook* outer_;
};

std::unique_ptr<ObservationMoment> X11Desktop::beginIdentityLook() {
  if (moment_.inMoment()) return nullptr;
  return std::make_unique<IdentityLook>(*this);
}

X11Desktop::IdentityLook* X11Desktop::openLook() {
  IdentityLook* look = IdentityLook::current();
  return look != nullptr && &look->desktop == this ? look : nullptr;
}

std::shared_ptr<ServerSession> X11Desktop::liveSession() {
  if (moment_.inMoment()) return connection_.session();
  IdentityLook* look = openLook();
  if (look == nullptr) return connection_.liveSession();
  if (std::exchange(look->checked, true)) return connection_.session();
  return connection_.liveSession();
}

std::optional<SessionDictionary> X11Desktop::loginSession() {
  if (moment_.inMoment()) return moment_.loginSession();
  IdentityLook* look = openLook();
  if (look == nullptr || look->checked) return linux_os::currentLoginSession();
  return linux_os::currentLoginSession([&](std::span<const int> descriptors) {
    bool changed = true;
    connection_.checkPeer(descriptors, changed);
    look->checked = true;
    return !changed;
  });
}

void X11Desktop::watchEnd() {
  const auto session = connection_.session();
  watch_.end(session.get());
}

std::optional<xcb_window_t> X11Desktop::activeWindow(ServerSession& session) {
  if (!moment_.inMoment()) return focusReader_.read(session).window;
  activeReadNow_ = true;
  // Kept for the rest of the moment only when read on the session the moment is on.
  if (ahead_.session.get() != &session) return focusReader_.read(session).window;
  syncActive(session);
  return momentActive_;
}

bool X11Desktop::activate(ServerSession& session, xcb_window_t client, bool confirm) {
  const auto now = focusReader_.read(session);
  if (!confirm && now.window == client) return true;
  return activation_.activate(
      session, client, now, [&] { return focusReader_.read(session); }, confirm);
}

bool X11Desktop::raise(ServerSession& session, xcb_window_t client) {
  return activation_.raise(session, client, focusReader_.read(session).support);
}

std::optional<velmora::x11::SecureInputFacts> X11Desktop::probedAhead() {
  if (!moment_.inMoment()) return std::nullopt;
  probedNow_ = true;
  if (!ahead_.probe || prober_.session != ahead_.session) return std::nullopt;
  const auto sent = *ahead_.probe;
  ahead_.probe.reset();
  auto& session = *ahead_.session;
  std::optional<xcb_window_t> focus;
  if (std::exchange(ahead_.probeFocusFromActive, false)) {
    syncActive(session);
    focus = momentInputFocus_;
  }
  std::function<std::optional<bool>()> saverKnown;
  if (std::exchange(ahead_.saverFromWatch, false)) {
    saverKnown = [&] { return watch_.saverUnchanged(session); };
  }
  bool saverAsked = false;
  auto facts = prober_.probe->collect(sent, focus, saverKnown, &saverAsked);
  // A state asked after the saver's selection stands while no notification comes.
  if (facts && saverAsked && (std::exchange(ahead_.saverWatched, false) || saverKnown)) {
    watch_.saverRead(session, facts->screenSaverOn);
  }
  return facts;
}

void X11Desktop::momentBegins() {
  probedNow_ = false;
  momentOwners_.clear();
  activeReadNow_ = false;
  lookedNow_ = XCB_WINDOW_NONE;
  momentActive_.reset();
  momentInputFocus_.reset();
  ahead_.session = connection_.liveSession();
  if (!ahead_.session) return;
  auto& session = *ahead_.session;
  if (activeReadLast_) ahead_.active = focusReader_.send(session);
  if (lookedLast_ != XCB_WINDOW_NONE) {
    if (watch_.remembers(session, lookedLast_)) {
      // Answered from the watch; the active window's reply orders the events it reads.
      ahead_.watched = lookedLast_;
      if (!ahead_.active) ahead_.active = focusReader_.send(session);
    } else {
      const xcb_window_t guess = likelyTopLevel(lookedLast_);
      watch_.selectBefore(session, lookedLast_, guess);
      ahead_.look = sendWindowLook(session, lookedLast_, guess);
    }
  }
  if (probedLast_) {
    if (prober_.session != ahead_.session) {
      prober_.probe.reset();
      prober_.session = ahead_.session;
      prober_.probe =
          std::make_unique<velmora::x11::X11SecureInputProbe>(session.connection(), session.root());
    }
    // The guards decide on the keyboard grab, the saver and the focus: the pointer is not asked,
    // and the focus is the one the active window's read asks for to order its watch (sent
    // first, in the same batch), when it asks.
    ahead_.probeFocusFromActive = ahead_.active && ahead_.active->order.has_value();
    // The saver's state, too, is the watch's while nothing about it comes in.
    ahead_.saverFromWatch = watch_.remembersSaver(session);
    if (!ahead_.saverFromWatch) ahead_.saverWatched = watch_.watchSaver(session);
    ahead_.probe = prober_.probe->send(false, !ahead_.probeFocusFromActive, !ahead_.saverFromWatch);
  }
  for (const xcb_window_t window : ownersAskedLast_) {
    if (const auto cookie = requestServerPid(session, window)) {
      ahead_.owners.emplace_back(window, *cookie);
    }
  }
  velmora::x11::flushWhenWritable(session.connection());
}

void X11Desktop::momentEnds() {
  if (ahead_.session) {
    // Replies never waited for would stay queued on the connection.
    if (ahead_.active) focusReader_.discard(*ahead_.session, *ahead_.active);
    discardWindowLook(*ahead_.session, ahead_.look);
    // Collected even unasked: a grab the server should ever grant is given straight back.
    // Its facts are not needed: a focus of none spares asking for one.
    if (ahead_.probe && prober_.session == ahead_.session) {
      prober_.probe->collect(*ahead_.probe, xcb_window_t{XCB_NONE},
                             [] { return std::optional<bool>(false); });
    }
    for (const auto& [window, cookie] : ahead_.owners) {
      xcb_discard_reply(ahead_.session->connection(), cookie.sequence);
    }
  }
  ahead_ = Ahead{};
  ownersAskedLast_.clear();
  if (momentOwners_.size() <= ownersAheadLimit) {
    for (const auto& [window, owner] : momentOwners_) ownersAskedLast_.push_back(window);
  }
  momentOwners_.clear();
  momentActive_.reset();
  momentInputFocus_.reset();
  activeReadLast_ = activeReadNow_;
  probedLast_ = probedNow_;
  lookedLast_ = lookedNow_;
}

std::optional<std::vector<ClientWindow>> X11Desktop::windowsOf(ServerSession& session,
                                                               std::int32_t pid) {
  if (auto known = snapshot_.windowsOf(session, pid)) return known;
  auto windows = walkWindowStack(session, true);
  if (!windows) return std::nullopt;
  snapshot_.replace(session, *windows);
  std::erase_if(*windows, [&](const ClientWindow& w) { return w.ownerPid != pid; });
  return windows;
}

std::optional<std::int32_t> X11Desktop::activeWindowOwner(ServerSession& session,
                                                          xcb_window_t* window) {
  const auto active = activeWindow(session);
  if (window) *window = active.value_or(XCB_WINDOW_NONE);
  if (!active || *active == XCB_WINDOW_NONE) return std::nullopt;
  return ownerOf(session, *active);
}

std::optional<std::int32_t> X11Desktop::ownerOf(ServerSession& session, xcb_window_t window) {
  // A window's owner never changes: the last walk's answer serves while it is current.
  if (const auto known = snapshot_.window(session, window)) return known->ownerPid;
  if (!moment_.inMoment() || ahead_.session.get() != &session) {
    return collectOwnerPid(session, requestOwnerPid(session, window));
  }
  if (const auto told = momentOwners_.find(window); told != momentOwners_.end()) {
    return told->second;
  }
  std::optional<std::int32_t> owner;
  const auto sent = std::find_if(ahead_.owners.begin(), ahead_.owners.end(),
                                 [&](const auto& asked) { return asked.first == window; });
  bool answered = false;
  if (sent != ahead_.owners.end()) {
    // Asked as the moment began: the answer is the server's as of then, or later.
    const auto server = collectServerPid(session, sent->second);
    ahead_.owners.erase(sent);
    answered = server.answered;
    owner = server.pid;
  }
  if (!answered) owner = collectOwnerPid(session, requestOwnerPid(session, window));
  if (!session.failed()) momentOwners_.emplace(window, owner);
  return owner;
}

}  // namespace velmora::platform::x11
