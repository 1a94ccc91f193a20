#include "platform/wayland/windows/toplevel_list.h"

#include <cstring>
#include <map>
#include <string_view>

#include "platform/utf8.h"
#include "wayland/wlr-foreign-toplevel-management-unstable-v1-client.h"

namespace velmora::platform::wayland {

struct ToplevelList::State {
  // A toplevel's listener data; it stays where it is until the toplevel closes.
  struct Handle {
    State* state = nullptr;
    zwlr_foreign_toplevel_handle_v1* proxy = nullptr;
    Toplevel current;
    Toplevel pending;  // what came since the last done
    bool complete = false;
  };

  mutable std::mutex lock;
  std::condition_variable changed;
  wl_registry* registry = nullptr;
  zwlr_foreign_toplevel_manager_v1* manager = nullptr;
  bool finished = false;  // the compositor sends no more, or we are gone
  std::map<std::uint64_t, std::unique_ptr<Handle>> handles;
  // A compositor that makes windows without end is not followed past this many.
  static constexpr std::size_t maxHandles = 4096;

  // Run once the connection's thread has stopped (see ~ToplevelList): nothing listens any more.
  ~State() {
    for (auto& [serial, handle] : handles) {
      if (handle->proxy) zwlr_foreign_toplevel_handle_v1_destroy(handle->proxy);
    }
    if (manager) zwlr_foreign_toplevel_manager_v1_destroy(manager);
    if (registry) wl_registry_destroy(registry);
  }
};

namespace {

// One counter for every list of the process: a serial read from the list of a connection that
// broke never names a toplevel of the next connection's list.
std::atomic<std::uint64_t> nextSerial{1};

using State = ToplevelList::State;
using Handle = State::Handle;

Handle* find(State& state, std::uint64_t serial) {
  const auto it = state.handles.find(serial);
  return it == state.handles.end() ? nullptr : it->second.get();
}

void onTitle(void* data, zwlr_foreign_toplevel_handle_v1*, const char* title) {
  auto* handle = static_cast<Handle*>(data);
  std::lock_guard guard(handle->state->lock);
  handle->pending.title = repairUtf8(title ? title : "");
}

void onAppId(void* data, zwlr_foreign_toplevel_handle_v1*, const char* appId) {
  auto* handle = static_cast<Handle*>(data);
  std::lock_guard guard(handle->state->lock);
  handle->pending.appId = repairUtf8(appId ? appId : "");
}

void onOutputEnter(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
void onOutputLeave(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}

void onState(void* data, zwlr_foreign_toplevel_handle_v1*, wl_array* states) {
  auto* handle = static_cast<Handle*>(data);
  std::lock_guard guard(handle->state->lock);
  if (!states) return;
  auto& pending = handle->pending;
  pending.activated = pending.minimized = pending.maximized = pending.fullscreen = false;
  const std::size_t count = states->size / sizeof(std::uint32_t);
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t value;
    std::memcpy(&value, static_cast<const char*>(states->data) + i * sizeof value, sizeof value);
    switch (value) {
      case ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_MAXIMIZED:
        pending.maximized = true;
        break;
      case ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_MINIMIZED:
        pending.minimized = true;
        break;
      case ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED:
        pending.activated = true;
        break;
      case ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_FULLSCREEN:
        pending.fullscreen = true;
        break;
      default:
        break;
    }
  }
}

void onDone(void* data, zwlr_foreign_toplevel_handle_v1*) {
  auto* handle = static_cast<Handle*>(data);
  State* state = handle->state;
  {
    std::lock_guard guard(state->lock);
    handle->current = handle->pending;
    handle->complete = true;
  }
  state->changed.notify_all();
}

void onClosed(void* data, zwlr_foreign_toplevel_handle_v1* proxy) {
  auto* handle = static_cast<Handle*>(data);
  State* state = handle->state;
  {
    std::lock_guard guard(state->lock);
    // Under the lock, so that no activate() uses the proxy as it goes.
    zwlr_foreign_toplevel_handle_v1_destroy(proxy);
    state->handles.erase(handle->current.serial);  // the handle with it
  }
  state->changed.notify_all();
}

void onParent(void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {}

const zwlr_foreign_toplevel_handle_v1_listener handleListener{
    onTitle, onAppId, onOutputEnter, onOutputLeave, onState, onDone, onClosed, onParent};

void onToplevel(void* data, zwlr_foreign_toplevel_manager_v1*,
                zwlr_foreign_toplevel_handle_v1* proxy) {
  auto* state = static_cast<State*>(data);
  std::lock_guard guard(state->lock);
  if (state->finished || state->handles.size() >= State::maxHandles) {
    zwlr_foreign_toplevel_handle_v1_destroy(proxy);
    return;
  }
  auto handle = std::make_unique<Handle>();
  handle->state = state;
  handle->proxy = proxy;
  const std::uint64_t serial = nextSerial++;
  handle->current.serial = handle->pending.serial = serial;
  zwlr_foreign_toplevel_handle_v1_add_listener(proxy, &handleListener, handle.get());
  state->handles.emplace(serial, std::move(handle));
}

void onFinished(void* data, zwlr_foreign_toplevel_manager_v1*) {
  auto* state = static_cast<State*>(data);
  std::lock_guard guard(state->lock);
  state->finished = true;
}

const zwlr_foreign_toplevel_manager_v1_listener managerListener{onToplevel, onFinished};

// Runs on the default queue's thread, which also runs the manager's events: its listener is in
// place before any of them can be dispatched.
void onGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
              std::uint32_t version) {
  auto* state = static_cast<State*>(data);
  if (std::string_view(interface) != zwlr_foreign_toplevel_manager_v1_interface.name) return;
  std::lock_guard guard(state->lock);
  if (state->manager) return;
  state->manager = static_cast<zwlr_foreign_toplevel_manager_v1*>(wl_registry_bind(
      registry, name, &zwlr_foreign_toplevel_manager_v1_interface, std::min(version, 3u)));
  zwlr_foreign_toplevel_manager_v1_add_listener(state->manager, &managerListener, state);
}

void onGlobalRemove(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener registryListener{onGlobal, onGlobalRemove};

}  // namespace

ToplevelList::ToplevelList(CompositorConnection& connection, std::chrono::milliseconds bound)
    : connection_(connection), state_(std::make_unique<State>()) {
  if (!connection.offersToplevelList() || !connection.alive()) return;
  // A registry of our own on the default queue, its listener set before anything is flushed
  // (the dispatch thread flushes only once the compositor woke it; idle, it sends nothing). The
  // connection's own manager announces toplevels before anyone could listen to it.
  state_->registry = wl_display_get_registry(connection.display());
  wl_registry_add_listener(state_->registry, &registryListener, state_.get());
  wl_event_queue* queue = wl_display_create_queue(connection.display());
  const Deadline deadline = std::chrono::steady_clock::now() + bound;
  // The globals (and the bind in their listener); then the toplevels the bind announced.
  connection.roundTrip(queue, deadline) && connection.roundTrip(queue, deadline);
  wl_event_queue_destroy(queue);
}

// The proxies are the connection's thread's to dispatch until the connection ends, and it ends
// after us: the state stays (with every proxy), told that nothing it hears matters any more, and
// the connection frees it once its thread has stopped.
ToplevelList::~ToplevelList() {
  {
    std::lock_guard guard(state_->lock);
    state_->finished = true;
    if (state_->manager && connection_.alive()) {
      zwlr_foreign_toplevel_manager_v1_stop(state_->manager);
      connection_.flush();
    }
  }
  connection_.keepUntilStopped(std::shared_ptr<State>(std::move(state_)));
}

bool ToplevelList::available() const {
  std::lock_guard guard(state_->lock);
  return state_->manager != nullptr && !state_->finished && connection_.alive();
}

std::vector<Toplevel> ToplevelList::current() const {
  std::lock_guard guard(state_->lock);
  std::vector<Toplevel> toplevels;
  toplevels.reserve(state_->handles.size());
  for (const auto& [serial, handle] : state_->handles) {
    if (handle->complete) toplevels.push_back(handle->current);
  }
  return toplevels;
}

bool ToplevelList::activate(std::uint64_t serial) {
  wl_seat* seat = connection_.seat();
  if (!seat) return false;
  {
    std::lock_guard guard(state_->lock);
    auto* handle = find(*state_, serial);
    if (!handle || state_->finished) return false;
    zwlr_foreign_toplevel_handle_v1_activate(handle->proxy, seat);
  }
  return connection_.flush();
}

bool ToplevelList::awaitActivated(std::uint64_t serial, bool activated, Deadline deadline,
                                  const std::function<bool()>& cancelled) {
  constexpr auto slice = std::chrono::milliseconds(25);
  std::unique_lock guard(state_->lock);
  for (;;) {
    const auto* handle = find(*state_, serial);
    if (!handle) return false;
    if (handle->complete && handle->current.activated == activated) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline || !connection_.alive() || (cancelled && cancelled())) return false;
    state_->changed.wait_until(guard, std::min(deadline, now + slice));
  }
}

}  // namespace velmora::platform::wayland
