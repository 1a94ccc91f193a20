#include "platform/wayland/connection/compositor_connection.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "wayland/ext-session-lock-v1-client.h"
#include "wayland/virtual-keyboard-unstable-v1-client.h"
#include "wayland/wlr-foreign-toplevel-management-unstable-v1-client.h"
#include "wayland/wlr-input-inhibitor-unstable-v1-client.h"
#include "wayland/wlr-screencopy-unstable-v1-client.h"
#include "wayland/wlr-virtual-pointer-unstable-v1-client.h"
#include "wayland/xdg-activation-v1-client.h"
#include "wayland/xdg-output-unstable-v1-client.h"

namespace velmora::platform::wayland {
namespace {

// How often a waiting caller looks at its cancel flag, while it waits (never while idle).
constexpr auto cancelLook = std::chrono::milliseconds(50);

template <class T>
T* bind(wl_registry* registry, std::uint32_t name, const wl_interface* interface,
        std::uint32_t offered, std::uint32_t wanted) {
  return static_cast<T*>(wl_registry_bind(registry, name, interface, std::min(offered, wanted)));
}

}  // namespace

struct OutputListeners {
  using Output = CompositorConnection;
  static void geometry(void*, wl_output*, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                       std::int32_t, const char*, const char*, std::int32_t) {}
  static void mode(void* data, wl_output*, std::uint32_t flags, std::int32_t width,
                   std::int32_t height, std::int32_t) {
    if (!(flags & WL_OUTPUT_MODE_CURRENT)) return;
    auto* facts = static_cast<OutputFacts*>(data);
    facts->pixelWidth = width;
    facts->pixelHeight = height;
  }
  static void done(void* data, wl_output*) { static_cast<OutputFacts*>(data)->complete = true; }
  static void scale(void* data, wl_output*, std::int32_t factor) {
    static_cast<OutputFacts*>(data)->scale = factor;
  }
  static void name(void* data, wl_output*, const char* text) {
    static_cast<OutputFacts*>(data)->name = text ? text : "";
  }
  static void description(void*, wl_output*, const char*) {}

  static void logicalPosition(void* data, zxdg_output_v1*, std::int32_t x, std::int32_t y) {
    auto* facts = static_cast<OutputFacts*>(data);
    facts->x = x;
    facts->y = y;
  }
  static void logicalSize(void* data, zxdg_output_v1*, std::int32_t width, std::int32_t height) {
    auto* facts = static_cast<OutputFacts*>(data);
    facts->width = width;
    facts->height = height;
  }
  static void xdgDone(void*, zxdg_output_v1*) {}
  static void xdgName(void* data, zxdg_output_v1*, const char* text) {
    auto* facts = static_cast<OutputFacts*>(data);
    if (facts->name.empty() && text) facts->name = text;
  }
  static void xdgDescription(void*, zxdg_output_v1*, const char*) {}
};

namespace {
const wl_output_listener outputListener{OutputListeners::geometry, OutputListeners::mode,
                                        OutputListeners::done,     OutputListeners::scale,
                                        OutputListeners::name,     OutputListeners::description};
const zxdg_output_v1_listener xdgOutputListener{
    OutputListeners::logicalPosition, OutputListeners::logicalSize, OutputListeners::xdgDone,
    OutputListeners::xdgName, OutputListeners::xdgDescription};
const wl_seat_listener seatListener{
    [](void* data, wl_seat*, std::uint32_t capabilities) {
      static_cast<std::atomic<std::uint32_t>*>(data)->store(capabilities);
    },
    [](void*, wl_seat*, const char*) {}};
const wl_registry_listener registryListener{
    [](void* data, wl_registry* registry, std::uint32_t name, const char* interface,
       std::uint32_t version) {
      CompositorConnection::global(data, registry, name, interface, version);
    },
    [](void* data, wl_registry* registry, std::uint32_t name) {
      CompositorConnection::globalRemove(data, registry, name);
    }};
}  // namespace

std::unique_ptr<CompositorConnection> CompositorConnection::open(const std::string& socket,
                                                                 std::chrono::milliseconds bound) {
  auto connection = connect(socket);
  if (!connection || !connection->awaitReady(std::chrono::steady_clock::now() + bound)) {
    return nullptr;
  }
  return connection;
}

std::unique_ptr<CompositorConnection> CompositorConnection::connect(const std::string& socket) {
  wl_display* display = wl_display_connect(socket.empty() ? nullptr : socket.c_str());
  if (!display) return nullptr;
  std::unique_ptr<CompositorConnection> connection(new CompositorConnection(display));
  if (connection->stopFd_ < 0) return nullptr;
  return connection;
}

namespace {
const wl_callback_listener startListener{CompositorConnection::startAnswered};
}  // namespace

CompositorConnection::CompositorConnection(wl_display* display)
    : display_(display), stopFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  registry_ = wl_display_get_registry(display_);
  wl_registry_add_listener(registry_, &registryListener, this);
  startSync_ = wl_display_sync(display_);
  wl_callback_add_listener(startSync_, &startListener, this);
  wl_display_flush(display_);
  if (stopFd_ >= 0) dispatcher_ = std::thread([this] { dispatchDefaultQueue(); });
}

// The dispatch thread's: the first answer means the globals are bound, outputs included; the
// second, that those outputs have described themselves.
void CompositorConnection::startAnswered(void* data, wl_callback* callback, std::uint32_t) {
  auto& self = *static_cast<CompositorConnection*>(data);
  wl_callback_destroy(callback);
  self.startSync_ = nullptr;
  if (!std::exchange(self.startSecond_, true)) {
    self.startSync_ = wl_display_sync(self.display_);
    wl_callback_add_listener(self.startSync_, &startListener, data);
    return;
  }
  self.ready_ = true;
}

bool CompositorConnection::awaitReady(Deadline deadline, const std::function<bool()>& canceled) {
  std::unique_lock guard(readLock_);
  for (;;) {
    if (ready_) return true;
    const auto now = std::chrono::steady_clock::now();
    if (!alive_ || now >= deadline || (canceled && canceled())) return false;
    readDone_.wait_until(guard, std::min(deadline, now + cancelLook));
  }
}

void CompositorConnection::stopDispatching() {
  if (dispatcher_.joinable()) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(stopFd_, &one, sizeof one);
    dispatcher_.join();
  }
  std::vector<std::shared_ptr<void>> released;
  std::lock_guard guard(keptLock_);
  released.swap(kept_);
}

void CompositorConnection::keepUntilStopped(std::shared_ptr<void> object) {
  if (!dispatcher_.joinable()) return;  // stopped already: object goes now
  std::lock_guard guard(keptLock_);
  kept_.push_back(std::move(object));
}

CompositorConnection::~CompositorConnection() {
  stopDispatching();
  if (startSync_) wl_callback_destroy(startSync_);
  for (auto& output : outputs_) {
    if (output->xdg) zxdg_output_v1_destroy(output->xdg);
    if (output->facts.output) wl_output_destroy(output->facts.output);
  }
  if (xdgOutputs_) zxdg_output_manager_v1_destroy(xdgOutputs_);
  if (screencopy_) zwlr_screencopy_manager_v1_destroy(screencopy_);
  if (virtualPointer_) zwlr_virtual_pointer_manager_v1_destroy(virtualPointer_);
  if (virtualKeyboard_) zwp_virtual_keyboard_manager_v1_destroy(virtualKeyboard_);
  if (activation_) xdg_activation_v1_destroy(activation_);
  if (sessionLock_) ext_session_lock_manager_v1_destroy(sessionLock_);
  if (inputInhibit_) zwlr_input_inhibit_manager_v1_destroy(inputInhibit_);
  if (seat_) wl_seat_destroy(seat_);
  if (shm_) wl_shm_destroy(shm_);
  if (registry_) wl_registry_destroy(registry_);
  wl_display_disconnect(display_);
  if (stopFd_ >= 0) ::close(stopFd_);
}

void CompositorConnection::global(void* data, wl_registry* registry, std::uint32_t name,
                                  const char* interface, std::uint32_t version) {
  auto& self = *static_cast<CompositorConnection*>(data);
  const std::string_view which(interface);
  if (which == wl_shm_interface.name) {
    self.shm_ = bind<wl_shm>(registry, name, &wl_shm_interface, version, 1);
  } else if (which == wl_seat_interface.name && !self.seat_) {
    self.seat_ = bind<wl_seat>(registry, name, &wl_seat_interface, version, 5);
    if (self.seat_) wl_seat_add_listener(self.seat_, &seatListener, &self.seatCapabilities_);
  } else if (which == wl_output_interface.name) {
    self.addOutput(name, version);
  } else if (which == zxdg_output_manager_v1_interface.name) {
    self.xdgOutputs_ =
        bind<zxdg_output_manager_v1>(registry, name, &zxdg_output_manager_v1_interface, version, 3);
    std::lock_guard guard(self.lock_);
    for (auto& output : self.outputs_) {
      if (output->xdg) continue;
      output->xdg = zxdg_output_manager_v1_get_xdg_output(self.xdgOutputs_, output->facts.output);
      zxdg_output_v1_add_listener(output->xdg, &xdgOutputListener, &output->facts);
    }
  } else if (which == zwlr_foreign_toplevel_manager_v1_interface.name) {
    self.offersToplevels_ = true;
  } else if (which == zwlr_screencopy_manager_v1_interface.name) {
    self.screencopy_ = bind<zwlr_screencopy_manager_v1>(
        registry, name, &zwlr_screencopy_manager_v1_interface, version, 3);
  } else if (which == zwlr_virtual_pointer_manager_v1_interface.name) {
    self.virtualPointer_ = bind<zwlr_virtual_pointer_manager_v1>(
        registry, name, &zwlr_virtual_pointer_manager_v1_interface, version, 2);
  } else if (which == zwp_virtual_keyboard_manager_v1_interface.name) {
    self.virtualKeyboard_ = bind<zwp_virtual_keyboard_manager_v1>(
        registry, name, &zwp_virtual_keyboard_manager_v1_interface, version, 1);
  } else if (which == xdg_activation_v1_interface.name) {
    self.activation_ =
        bind<xdg_activation_v1>(registry, name, &xdg_activation_v1_interface, version, 1);
  } else if (which == ext_session_lock_manager_v1_interface.name) {
    self.sessionLock_ = bind<ext_session_lock_manager_v1>(
        registry, name, &ext_session_lock_manager_v1_interface, version, 1);
  } else if (which == zwlr_input_inhibit_manager_v1_interface.name) {
    self.inputInhibit_ = bind<zwlr_input_inhibit_manager_v1>(
        registry, name, &zwlr_input_inhibit_manager_v1_interface, version, 1);
  }
}

void CompositorConnection::addOutput(std::uint32_t name, std::uint32_t version) {
  auto output = std::make_unique<Output>();
  output->facts.globalName = name;
  output->facts.output = bind<wl_output>(registry_, name, &wl_output_interface, version, 4);
  // Before version 4 there is no name event; xdg-output's gives the connector then.
  wl_output_add_listener(output->facts.output, &outputListener, &output->facts);
  if (xdgOutputs_) {
    output->xdg = zxdg_output_manager_v1_get_xdg_output(xdgOutputs_, output->facts.output);
    zxdg_output_v1_add_listener(output->xdg, &xdgOutputListener, &output->facts);
  }
  std::lock_guard guard(lock_);
  outputs_.push_back(std::move(output));
}

void CompositorConnection::globalRemove(void* data, wl_registry*, std::uint32_t name) {
  auto& self = *static_cast<CompositorConnection*>(data);
  std::lock_guard guard(self.lock_);
  for (auto it = self.outputs_.begin(); it != self.outputs_.end(); ++it) {
    if ((*it)->facts.globalName != name) continue;
    if ((*it)->xdg) zxdg_output_v1_destroy((*it)->xdg);
    wl_output_release((*it)->facts.output);
    self.outputs_.erase(it);
    return;
  }
}

std::vector<OutputFacts> CompositorConnection::outputs() const {
  std::lock_guard guard(lock_);
  std::vector<OutputFacts> facts;
  for (const auto& output : outputs_) facts.push_back(output->facts);
  return facts;
}

void CompositorConnection::dispatchDefaultQueue() {
  const auto broke = [this] {
    alive_ = false;
    std::lock_guard guard(readLock_);
    ++reads_;
    readDone_.notify_all();
  };
  for (;;) {
    while (wl_display_prepare_read(display_) != 0) {
      if (wl_display_dispatch_pending(display_) < 0) return broke();
    }
    if (wl_display_flush(display_) < 0 && errno != EAGAIN) {
      wl_display_cancel_read(display_);
      return broke();
    }
    pollfd fds[2] = {{wl_display_get_fd(display_), POLLIN, 0}, {stopFd_, POLLIN, 0}};
    // Asleep here until the compositor sends something or we are told to end.
    const int ready = ::poll(fds, 2, -1);
    if (ready < 0) {
      wl_display_cancel_read(display_);
      if (errno == EINTR) continue;
      return broke();
    }
    if (fds[1].revents) {
      wl_display_cancel_read(display_);
      return;
    }
    // What one read brings is queued and the default queue's part handled before any caller
    // looks at its own queue: a caller that sees its answer sees the globals sent before it.
    std::unique_lock guard(readLock_);
    if (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) {
      if (wl_display_read_events(display_) < 0) {
        guard.unlock();
        return broke();
      }
    } else {
      wl_display_cancel_read(display_);
    }
    if (wl_display_dispatch_pending(display_) < 0) {
      guard.unlock();
      return broke();
    }
    ++reads_;
    readDone_.notify_all();
  }
}

bool CompositorConnection::dispatchUntil(wl_event_queue* queue, const std::function<bool()>& done,
                                         Deadline deadline, const std::atomic<bool>* cancelled) {
  for (;;) {
    std::uint64_t seen;
    {
      std::lock_guard guard(readLock_);
      seen = reads_;
      if (wl_display_dispatch_queue_pending(display_, queue) < 0) {
        alive_ = false;
        return false;
      }
    }
    if (done()) return true;
    if (!alive_ || (cancelled && cancelled->load())) return false;
    if (wl_display_flush(display_) < 0 && errno != EAGAIN) {
      alive_ = false;
      return false;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    std::unique_lock guard(readLock_);
    readDone_.wait_until(guard, std::min(deadline, now + cancelLook),
                         [&] { return reads_ != seen || !alive_; });
  }
}

bool CompositorConnection::roundTrip(wl_event_queue* queue, Deadline deadline,
                                     const std::atomic<bool>* cancelled) {
  auto* wrapped = onQueue(display_, queue);
  if (!wrapped) return false;
  bool answered = false;
  wl_callback* callback = wl_display_sync(wrapped);
  wl_proxy_wrapper_destroy(wrapped);
  static const wl_callback_listener listener{
      [](void* data, wl_callback*, std::uint32_t) { *static_cast<bool*>(data) = true; }};
  wl_callback_add_listener(callback, &listener, &answered);
  const bool ok = dispatchUntil(
      queue, [&] { return answered; }, deadline, cancelled);
  wl_callback_destroy(callback);
  return ok;
}

bool CompositorConnection::flush(std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    if (!alive_) return false;
    if (wl_display_flush(display_) >= 0) return true;
    if (errno != EAGAIN) {
      alive_ = false;
      return false;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fd{wl_display_get_fd(display_), POLLOUT, 0};
    if (::poll(&fd, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return false;
  }
}

}  // namespace velmora::platform::wayland
