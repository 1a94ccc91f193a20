#include "platform/x11/connection/server_connection.h"

#include <poll.h>
#include <sys/socket.h>
#include <xcb/randr.h>
#include <xcb/res.h>
#include <xcb/screensaver.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/x11/connection/xcb_reply.h"

namespace velmora::platform::x11 {

std::shared_ptr<ServerSession> ServerSession::open(const std::string& displayName) {
  int screenNumber = 0;
  xcb_connection_t* connection =
      xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), &screenNumber);
  // xcb_connect always returns an object; a failed one must still be disconnected.
  std::shared_ptr<ServerSession> session(new ServerSession(connection));
  if (xcb_connection_has_error(connection) || !session->learnServer(screenNumber)) return nullptr;
  return session;
}

ServerSession::ServerSession(xcb_connection_t* connection) : connection_(connection) {
  static std::atomic<std::uint64_t> sessions{0};
  serial_ = ++sessions;
}

ServerSession::~ServerSession() {
  velmora::x11::forgetConnection(connection_);
  xcb_disconnect(connection_);
}

bool ServerSession::learnServer(int screenNumber) {
  const xcb_setup_t* setup = xcb_get_setup(connection_);
  if (!setup) return false;
  resourceIdMask_ = setup->resource_id_mask;
  auto screens = xcb_setup_roots_iterator(setup);
  for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem <= 0) return false;
  root_ = screens.data->root;
  screenWidth_ = screens.data->width_in_pixels;
  screenHeight_ = screens.data->height_in_pixels;

  // Ask for every extension at once, then collect the answers. XCB waits for those without a
  // bound, so a bounded round trip behind them comes first: once it is answered, so are they.
  xcb_prefetch_extension_data(connection_, &xcb_test_id);
  xcb_prefetch_extension_data(connection_, &xcb_randr_id);
  xcb_prefetch_extension_data(connection_, &xcb_res_id);
  xcb_prefetch_extension_data(connection_, &xcb_screensaver_id);
  // Xwayland names itself through an extension of its own (from its release 23.1 on).
  static constexpr char xwaylandExtension[] = "XWAYLAND";
  const auto xwaylandQuery =
      xcb_query_extension(connection_, sizeof xwaylandExtension - 1, xwaylandExtension);
  if (!waitReply<xcb_get_input_focus_reply_t>(connection_, xcb_get_input_focus(connection_),
                                              xcb_get_input_focus_reply)) {
    return false;
  }
  const auto* test = xcb_get_extension_data(connection_, &xcb_test_id);
  const auto* randr = xcb_get_extension_data(connection_, &xcb_randr_id);
  const auto* res = xcb_get_extension_data(connection_, &xcb_res_id);
  hasXtest_ = test && test->present;

  xcb_randr_query_version_cookie_t randrVersion{};
  xcb_res_query_version_cookie_t resVersion{};
  // The monitors ride along with the version question; a server without RandR 1.5 answers them
  // with an error, which is dropped.
  std::optional<xcb_randr_get_monitors_cookie_t> monitors;
  if (randr && randr->present) {
    randrVersion = xcb_randr_query_version(connection_, 1, 5);
    monitors = xcb_randr_get_monitors(connection_, root_, 1);
  }
  if (res && res->present) resVersion = xcb_res_query_version(connection_, 1, 2);
  if (randr && randr->present) {
    auto reply = waitReply<xcb_randr_query_version_reply_t>(connection_, randrVersion,
                                                            xcb_randr_query_version_reply);
    hasRandrMonitors_ = reply && (reply->major_version > 1 ||
                                  (reply->major_version == 1 && reply->minor_version >= 5));
  }
  if (res && res->present) {
    auto reply = waitReply<xcb_res_query_version_reply_t>(connection_, resVersion,
                                                          xcb_res_query_version_reply);
    // Client ids (and with them the owner's pid) came with version 1.2.
    hasClientIds_ = reply && (reply->server_major > 1 ||
                              (reply->server_major == 1 && reply->server_minor >= 2));
  }
  if (const auto reply = waitReply<xcb_query_extension_reply_t>(connection_, xwaylandQuery,
                                                                xcb_query_extension_reply)) {
    isXwayland_ = reply->present != 0;
  }
  const auto byListener = isXwayland_ ? std::nullopt : localServerIsXwayland();
  if (byListener) isXwayland_ = *byListener;
  if (monitors) {
    if (!isXwayland_ && !byListener && hasRandrMonitors_) {
      isXwayland_ = outputsNamedXwayland(*monitors);
    } else {
      xcb_discard_reply(connection_, monitors->sequence);
    }
  }
  if (!internAtoms(connection_, atoms_, screenNumber)) return false;

  timeWindow_ = xcb_generate_id(connection_);
  const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(connection_, XCB_COPY_FROM_PARENT, timeWindow_, root_, -1, -1, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
  velmora::x11::flushWhenWritable(connection_);
  return !failed();
}

// A server on this machine is known by the process that listens on its socket, which the kernel
// names (SO_PEERCRED) from the server's first moment, before an Xwayland without an extension of
// its own has any outputs: Xwayland itself, or a compositor that holds the socket and starts
// Xwayland at the first client (sway, mutter, KWin, weston do). Every X server's own program name
// starts with "X" (Xorg, Xvfb, Xephyr, Xvnc, ...). Empty when the peer cannot be told (a TCP
// display).
std::optional<bool> ServerSession::localServerIsXwayland() {
  const int fd = xcb_get_file_descriptor(connection_);
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      address.ss_family != AF_UNIX) {
    return std::nullopt;
  }
  ucred peer{};
  socklen_t peerLength = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peerLength) != 0 || peer.pid <= 0) {
    return std::nullopt;
  }
  std::ifstream comm("/proc/" + std::to_string(peer.pid) + "/comm");
  std::string name;
  if (!std::getline(comm, name) || name.empty()) return std::nullopt;
  return name == "Xwayland" || name[0] != 'X';
}

// Earlier Xwayland releases have no extension of their own, but name their outputs (and so the
// monitors RandR makes of them) XWAYLAND0, XWAYLAND1, ...; the first monitor's name tells.
bool ServerSession::outputsNamedXwayland(xcb_randr_get_monitors_cookie_t monitors) {
  const auto reply = waitReply<xcb_randr_get_monitors_reply_t>(connection_, monitors,
                                                               xcb_randr_get_monitors_reply);
  if (!reply) return false;
  auto first = xcb_randr_get_monitors_monitors_iterator(reply.get());
  if (first.rem <= 0) return false;
  const auto name = waitReply<xcb_get_atom_name_reply_t>(
      connection_, xcb_get_atom_name(connection_, first.data->name), xcb_get_atom_name_reply);
  if (!name) return false;
  const std::string_view text(xcb_get_atom_name_name(name.get()),
                              static_cast<std::size_t>(xcb_get_atom_name_name_length(name.get())));
  return text.starts_with("XWAYLAND");
}

std::optional<xcb_timestamp_t> ServerSession::serverTime() {
  std::lock_guard guard(eventLock_);
  // A zero-length append changes nothing but still makes the server report the time. The reply
  // to a request sent after it comes behind the event, so the event is read once the reply is:
  // the wait is the bounded one every reply has.
  xcb_change_property(connection_, XCB_PROP_MODE_APPEND, timeWindow_, atoms_.velmoraTimestamp,
                      XCB_ATOM_INTEGER, 32, 0, nullptr);
  const auto sync = waitReply<xcb_get_input_focus_reply_t>(
      connection_, xcb_get_input_focus(connection_), xcb_get_input_focus_reply);
  if (!sync) return std::nullopt;
  std::optional<xcb_timestamp_t> time;
  while (Reply<xcb_generic_event_t> event{xcb_poll_for_queued_event(connection_)}) {
    if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
      const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
      // The last one is ours: an earlier one is left from a call that gave up waiting.
      if (notify->window == timeWindow_ && notify->atom == atoms_.velmoraTimestamp) {
        time = notify->time;
        continue;
      }
    }
    // Another reader's event (a watched window's change): kept for it, never dropped.
    constexpr std::size_t keptEvents = 4096;
    if (setAside_.size() < keptEvents) {
      setAside_.push_back(std::move(event));
    } else {
      lostEvents_ = true;
    }
  }
  return time;
}

bool ServerSession::takeLostEvents() {
  std::lock_guard guard(eventLock_);
  return std::exchange(lostEvents_, false);
}

Reply<xcb_generic_event_t> ServerSession::nextQueuedEvent() {
  std::lock_guard guard(eventLock_);
  if (!setAside_.empty()) {
    auto event = std::move(setAside_.front());
    setAside_.pop_front();
    return event;
  }
  return Reply<xcb_generic_event_t>(xcb_poll_for_queued_event(connection_));
}

bool ServerSession::peerClosed() const {
  pollfd poller{xcb_get_file_descriptor(connection_), POLLRDHUP, 0};
  return ::poll(&poller, 1, 0) > 0 && (poller.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

bool ServerSession::peerClosed(std::span<const int> alongside, bool& alongsideReadable) const {
  constexpr std::size_t most = 8;
  alongsideReadable = true;
  if (alongside.size() >= most) return peerClosed();
  std::array<pollfd, most> polled{};
  polled[0] = {xcb_get_file_descriptor(connection_), POLLRDHUP, 0};
  for (std::size_t i = 0; i < alongside.size(); ++i) polled[i + 1] = {alongside[i], POLLIN, 0};
  const int ready = ::poll(polled.data(), alongside.size() + 1, 0);
  if (ready < 0) return false;
  alongsideReadable = std::any_of(polled.begin() + 1, polled.begin() + 1 + alongside.size(),
                                  [](const pollfd& p) { return p.revents != 0; });
  return (polled[0].revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

std::shared_ptr<ServerSession> ServerConnection::session() {
  std::lock_guard guard(lock_);
  return sessionLocked(false);
}

std::shared_ptr<ServerSession> ServerConnection::liveSession() {
  std::lock_guard guard(lock_);
  return sessionLocked(true);
}

void ServerConnection::checkPeer(std::span<const int> alongside, bool& alongsideReadable) {
  std::lock_guard guard(lock_);
  if (current_ && !current_->failed()) {
    if (current_->peerClosed(alongside, alongsideReadable)) current_.reset();
    return;
  }
  current_.reset();
  std::array<pollfd, 8> polled{};
  alongsideReadable = true;
  if (alongside.size() > polled.size()) return;
  for (std::size_t i = 0; i < alongside.size(); ++i) polled[i] = {alongside[i], POLLIN, 0};
  alongsideReadable = ::poll(polled.data(), alongside.size(), 0) != 0;
}

std::shared_ptr<ServerSession> ServerConnection::sessionLocked(bool checkPeer) {
  if (current_ && (current_->failed() || (checkPeer && current_->peerClosed()))) current_.reset();
  // A stalled server whose socket is full takes no more requests: queuing them would block.
  // The session is kept, for when the server answers again.
  if (current_ && velmora::x11::connectionBlocked(current_->connection())) return nullptr;
  if (!current_) current_ = opener_.session(velmora::x11::defaultReplyBound);
  return current_;
}

}  // namespace velmora::platform::x11
