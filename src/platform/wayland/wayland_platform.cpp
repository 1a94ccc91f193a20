#include "platform/wayland/wayland_platform.h"

#include "platform/wayland/focus/toplevel_activation.h"

namespace velmora::platform::wayland {
namespace {

// sway makes its IPC socket before its event loop answers any Wayland client: a connection
// that answered finds it (a sway started anew has another one).
std::optional<SwayIpc> swayIpc() {
  const auto path = SwayIpc::locate();
  return path ? std::optional<SwayIpc>(SwayIpc(*path)) : std::nullopt;
}

// A grab's handle that holds the session it runs on: released, the grab ends first.
class SessionCaptureHandle final : public CaptureHandle {
 public:
  SessionCaptureHandle(std::shared_ptr<DesktopSession> session, std::unique_ptr<CaptureHandle> grab)
      : session_(std::move(session)), grab_(std::move(grab)) {}

 private:
  std::shared_ptr<DesktopSession> session_;
  std::unique_ptr<CaptureHandle> grab_;
};

// An event source that holds the session its devices belong to.
class SessionEventSource final : public EventSource {
 public:
  SessionEventSource(std::shared_ptr<DesktopSession> session, std::unique_ptr<EventSource> source)
      : session_(std::move(session)), source_(std::move(source)) {}
  bool post(const InputEvent& event) override { return source_->post(event); }
  void prepareText(std::u16string_view units) override { source_->prepareText(units); }

 private:
  std::shared_ptr<DesktopSession> session_;
  std::unique_ptr<EventSource> source_;
};

// Holds the session for the moment's length: its window list stays the one the moment is of.
class SessionMoment final : public ObservationMoment {
 public:
  explicit SessionMoment(std::shared_ptr<DesktopSession> session)
      : session_(std::move(session)), moment_(session_->windows.beginMoment()) {}

 private:
  std::shared_ptr<DesktopSession> session_;
  std::unique_ptr<ObservationMoment> moment_;
};

}  // namespace

DesktopSession::DesktopSession(std::unique_ptr<CompositorConnection> opened,
                               std::chrono::milliseconds bound,
                               linux_os::AccessibilityBus* accessibilityBus)
    : connection(std::move(opened)),
      toplevels(*connection, bound),
      windows(*connection, toplevels, swayIpc()),
      capture(
          *connection, windows,
          [this]() -> std::optional<std::vector<ShareableWindow>> {
            const auto look = windows.look();
            if (!look) return std::nullopt;
            std::vector<ShareableWindow> shown;
            for (const auto& window : look->windows) {
              if (!window.visible || window.minimized) continue;
              shown.push_back({window.id, window.pid ? std::optional(window.pid) : std::nullopt});
            }
            return shown;
          }),
      input(*connection, {.accessibilityBus = accessibilityBus}) {}

// No listener runs once the members start going.
DesktopSession::~DesktopSession() { connection->stopDispatching(); }

bool DesktopSession::activate(const LookedWindow& window, bool confirm) {
  return activateToplevel(toplevels, window.toplevel, confirm);
}

WaylandDesktop::WaylandDesktop(std::string socket, std::unique_ptr<CompositorConnection> first,
                               std::chrono::milliseconds bound)
    : socket_(std::move(socket)),
      bound_(bound),
      current_(std::make_shared<DesktopSession>(std::move(first), bound, &accessibilityBus_)) {}

// The session first (its devices give back what they hold while the compositor may still take
// it), then a connection that never answered.
WaylandDesktop::~WaylandDesktop() {
  current_.reset();
  pending_.reset();
}

std::shared_ptr<DesktopSession> WaylandDesktop::currentSession() {
  std::lock_guard guard(lock_);
  return current_;
}

std::shared_ptr<DesktopSession> WaylandDesktop::session() {
  auto session = currentSession();
  if (session->alive()) return session;
  return reopen(std::move(session));
}

std::shared_ptr<DesktopSession> WaylandDesktop::reopen(std::shared_ptr<DesktopSession> broken) {
  // Another thread reopening makes this call answer from the broken session, not wait.
  std::unique_lock reopening(reopenLock_, std::try_to_lock);
  if (!reopening) return broken;
  if (const auto now = currentSession(); now != broken) return now;  // reopened meanwhile
  if (pending_ && !pending_->alive()) pending_.reset();
  bool connectedNow = false;
  if (!pending_) {
    pending_ = CompositorConnection::connect(socket_);
    if (!pending_) return broken;  // nothing listens there: no wait
    connectedNow = true;
  }
  const auto now = std::chrono::steady_clock::now();
  if (!pending_->awaitReady(connectedNow ? now + bound_ : now,
                            [] { return RequestScope::requestCanceled(); })) {
    if (!pending_->alive()) pending_.reset();
    return broken;
  }
  auto fresh = std::make_shared<DesktopSession>(std::move(pending_), bound_, &accessibilityBus_);
  {
    std::lock_guard guard(lock_);
    current_ = fresh;
  }
  // The broken session goes here (on this thread) unless a caller still holds it.
  broken.reset();
  return fresh;
}

void WaylandScreenCapture::shareableContent(Completion<ShareableContent> completion) {
  desktop_.session()->capture.shareableContent(std::move(completion));
}

std::unique_ptr<CaptureHandle> WaylandScreenCapture::captureScreenshot(
    const ContentFilter& filter, const CaptureConfiguration& configuration,
    Completion<std::shared_ptr<Image>> completion) {
  auto session = desktop_.session();
  auto grab = session->capture.captureScreenshot(filter, configuration, std::move(completion));
  if (!grab) return nullptr;
  return std::make_unique<SessionCaptureHandle>(std::move(session), std::move(grab));
}

void WaylandScreenCapture::releaseIdle() { desktop_.currentSession()->capture.releaseIdle(); }

std::unique_ptr<EventSource> WaylandEventPosting::createEventSource() {
  auto session = desktop_.session();
  auto source = session->input.createEventSource();
  if (!source) return nullptr;
  return std::make_unique<SessionEventSource>(std::move(session), std::move(source));
}

std::optional<Point> WaylandEventPosting::pointerLocation() {
  return desktop_.session()->input.pointerLocation();
}

bool WaylandEventPosting::isSecureEventInputEnabled() {
  return desktop_.session()->input.isSecureEventInputEnabled();
}

WaylandPlatform::WaylandPlatform(std::string socket,
                                 std::unique_ptr<CompositorConnection> connection)
    : desktop_(std::move(socket), std::move(connection), std::chrono::seconds(2)),
      screenCapture_(desktop_),
      eventPosting_(desktop_),
      accessibility_(desktop_),
      windowServer_(desktop_),
      workspace_(desktop_, fileSystem_) {}

std::unique_ptr<ObservationMoment> WaylandPlatform::beginObservationMoment() {
  return std::make_unique<SessionMoment>(desktop_.session());
}

std::unique_ptr<Platform> createPlatform(const std::string& socket,
                                         std::chrono::milliseconds bound) {
  auto connection = CompositorConnection::open(socket, bound);
  if (!connection || !connection->offersToplevelList()) return nullptr;
  return std::make_unique<WaylandPlatform>(socket, std::move(connection));
}

}  // namespace velmora::platform::wayland
