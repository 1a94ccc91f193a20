// One connection to a Wayland compositor and the globals the backend uses. The default queue
// (the registry, outputs, and whatever a caller leaves on it) is dispatched by a thread of the
// connection's, which sleeps in poll while nothing comes. A caller that waits for an answer
// does it on a queue of its own, through dispatchUntil: every wait has a deadline and can be
// cancelled, and a compositor that stops answering costs the caller no more than the deadline.
#pragma once

#include <wayland-client.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct zxdg_output_manager_v1;
struct zxdg_output_v1;
struct zwlr_foreign_toplevel_manager_v1;
struct zwlr_screencopy_manager_v1;
struct zwlr_virtual_pointer_manager_v1;
struct zwp_virtual_keyboard_manager_v1;
struct xdg_activation_v1;
struct ext_session_lock_manager_v1;
struct zwlr_input_inhibit_manager_v1;

namespace velmora::platform::wayland {

using Deadline = std::chrono::steady_clock::time_point;

// An output as the compositor describes it: the logical rectangle is in the global layout
// (xdg-output), the mode in pixels.
struct OutputFacts {
  std::uint32_t globalName = 0;  // the registry's, stable while the output exists
  wl_output* output = nullptr;   // on the default queue
  std::string name;              // the connector ("HEADLESS-1"), from xdg-output
  std::int32_t x = 0, y = 0, width = 0, height = 0;  // logical, global
  std::int32_t pixelWidth = 0, pixelHeight = 0;      // the current mode
  std::int32_t scale = 1;
  bool complete = false;  // all of the above arrived (wl_output.done)
};

class CompositorConnection {
 public:
  // Connects to socket (empty: $WAYLAND_DISPLAY) and learns its globals and outputs within the
  // bound; null when nothing answers there in time.
  static std::unique_ptr<CompositorConnection> open(const std::string& socket,
                                                    std::chrono::milliseconds bound);
  // Connects and asks for the globals and outputs without waiting for them (see ready()); null
  // when nothing listens at socket.
  static std::unique_ptr<CompositorConnection> connect(const std::string& socket);
  // True once the globals and what the outputs say of themselves have arrived. A compositor that
  // took the connection but does not answer (stopped, say) leaves it false; its answer may still
  // come, so a caller can keep the connection and look again later without waiting.
  bool ready() const { return ready_.load(); }
  // Waits until ready(), the deadline passes, canceled() says so (looked at every 50 ms), or the
  // connection breaks; true when ready.
  bool awaitReady(Deadline deadline, const std::function<bool()>& canceled = {});
  ~CompositorConnection();
  CompositorConnection(const CompositorConnection&) = delete;
  CompositorConnection& operator=(const CompositorConnection&) = delete;

  wl_display* display() const { return display_; }
  // False once the connection broke (the compositor ended or refused us).
  bool alive() const { return alive_.load(); }

  // The globals, bound on the default queue; null where the compositor offers none.
  wl_shm* shm() const { return shm_; }
  wl_seat* seat() const { return seat_; }
  // The seat's capabilities as last announced (WL_SEAT_CAPABILITY_*); 0 before the first.
  std::uint32_t seatCapabilities() const { return seatCapabilities_.load(); }
  // Offered when the compositor lists toplevels (foreign-toplevel). Not bound here: a manager
  // announces every toplevel as soon as it is bound, so the window list binds its own, with its
  // listener attached at once.
  bool offersToplevelList() const { return offersToplevels_; }
  zwlr_screencopy_manager_v1* screencopyManager() const { return screencopy_; }
  zwlr_virtual_pointer_manager_v1* virtualPointerManager() const { return virtualPointer_; }
  zwp_virtual_keyboard_manager_v1* virtualKeyboardManager() const { return virtualKeyboard_; }
  xdg_activation_v1* activation() const { return activation_; }
  // Offered when a screen locker can lock the session (its presence is not a lock).
  bool offersSessionLock() const { return sessionLock_ != nullptr; }
  zwlr_input_inhibit_manager_v1* inputInhibitManager() const { return inputInhibit_; }

  // The outputs known now, in the order the compositor announced them.
  std::vector<OutputFacts> outputs() const;

  // Dispatches queue until done() holds, the deadline passes, cancelled is set, or the
  // connection breaks; true when done() held. done is called with no lock of ours held.
  bool dispatchUntil(wl_event_queue* queue, const std::function<bool()>& done, Deadline deadline,
                     const std::atomic<bool>* cancelled = nullptr);
  // A round trip on queue: everything sent before it on the connection has been handled by the
  // compositor, and queue's events up to it dispatched. False past the deadline.
  bool roundTrip(wl_event_queue* queue, Deadline deadline,
                 const std::atomic<bool>* cancelled = nullptr);
  // Sends everything queued, waiting (bounded) while the compositor's side of the socket is
  // full: libwayland holds a few kilobytes of requests, and one more once they are full and the
  // socket takes no more ends the whole connection ("Error sending request"), which a burst of
  // typed keys reaches within a few hundred characters. False when the connection broke or the
  // compositor took nothing for the bound.
  bool flush(std::chrono::milliseconds bound = std::chrono::milliseconds(1000));
  // Ends the default queue's thread (at once if it is asleep): after it, no listener runs, and
  // their owners may destroy their proxies in any order. Idempotent.
  void stopDispatching();
  // Holds object (a listener's data) until the default queue's thread has stopped, then lets it
  // go: for listeners whose owner goes before the connection.
  void keepUntilStopped(std::shared_ptr<void> object);

  // The registry's listener (the default queue's thread).
  static void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                     std::uint32_t version);
  static void globalRemove(void* data, wl_registry* registry, std::uint32_t name);
  // The answers to the round trips ready() waits for (the default queue's thread).
  static void startAnswered(void* data, wl_callback* callback, std::uint32_t);

  // A wrapper of proxy whose new objects and events go to queue (wl_proxy_create_wrapper);
  // destroy it with wl_proxy_wrapper_destroy.
  template <class T>
  static T* onQueue(T* proxy, wl_event_queue* queue) {
    auto* wrapper = static_cast<T*>(wl_proxy_create_wrapper(proxy));
    if (wrapper) wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), queue);
    return wrapper;
  }

 private:
  explicit CompositorConnection(wl_display* display);
  void dispatchDefaultQueue();
  void addOutput(std::uint32_t name, std::uint32_t version);
  friend struct OutputListeners;

  wl_display* display_;
  wl_registry* registry_ = nullptr;
  wl_shm* shm_ = nullptr;
  wl_seat* seat_ = nullptr;
  std::atomic<std::uint32_t> seatCapabilities_{0};
  zxdg_output_manager_v1* xdgOutputs_ = nullptr;
  bool offersToplevels_ = false;
  zwlr_screencopy_manager_v1* screencopy_ = nullptr;
  zwlr_virtual_pointer_manager_v1* virtualPointer_ = nullptr;
  zwp_virtual_keyboard_manager_v1* virtualKeyboard_ = nullptr;
  xdg_activation_v1* activation_ = nullptr;
  ext_session_lock_manager_v1* sessionLock_ = nullptr;
  zwlr_input_inhibit_manager_v1* inputInhibit_ = nullptr;

  mutable std::mutex lock_;  // outputs_
  struct Output {
    OutputFacts facts;
    zxdg_output_v1* xdg = nullptr;
  };
  std::vector<std::unique_ptr<Output>> outputs_;

  std::atomic<bool> alive_{true};
  // Two round trips on the default queue: the globals, then what the outputs bound in the first
  // say of themselves. The callback is the dispatch thread's (destroyed once it has stopped).
  wl_callback* startSync_ = nullptr;
  bool startSecond_ = false;
  std::atomic<bool> ready_{false};
  int stopFd_ = -1;  // an eventfd that wakes the dispatch thread to end
  // Only the dispatch thread reads the socket; it counts each read, and a caller waiting for
  // its queue wakes on the count and dispatches what the read put there.
  std::mutex readLock_;
  std::condition_variable readDone_;
  std::uint64_t reads_ = 0;
  std::thread dispatcher_;
  std::mutex keptLock_;
  std::vector<std::shared_ptr<void>> kept_;
};

}  // namespace velmora::platform::wayland
