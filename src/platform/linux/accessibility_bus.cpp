#include "platform/linux/accessibility_bus.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "platform/platform.h"

#ifdef VELMORA_HAVE_SD_LOGIN
#include <systemd/sd-bus.h>
#endif

namespace velmora::platform::linux_os {

#ifdef VELMORA_HAVE_SD_LOGIN

namespace {

using namespace std::chrono_literals;
using Clock = AccessibilityBus::Clock;

constexpr const char* registryName = "org.a11y.atspi.Registry";
constexpr const char* rootPath = "/org/a11y/atspi/accessible/root";
constexpr const char* accessibleInterface = "org.a11y.atspi.Accessible";
constexpr std::string_view nullPath = "/org/a11y/atspi/null";
constexpr auto reconnectPause = 1s;
constexpr auto focusKeptFor = 1s;    // a missed focus report costs at most this long
constexpr auto absenceKeptFor = 1s;  // an application not on the bus is looked for again after it
constexpr auto waitSlice = 25ms;     // how often a wait looks at the request's cancellation
// How often an application that reports no focused control is asked again.
constexpr auto settleSlice = 20ms;
constexpr std::size_t rememberedNames = 512;
constexpr std::size_t largestWalk = 2000;  // objects visited when an application has no search

// The state bits of interest (AT-SPI state numbers).
constexpr unsigned focusedState = 12;
constexpr unsigned showingState = 25;
// Collection match types and sort order.
constexpr std::int32_t matchAll = 1;
constexpr std::uint32_t sortCanonical = 1;

struct BusUnref {
  void operator()(sd_bus* bus) const { sd_bus_close_unref(bus); }
};
struct MessageUnref {
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
struct SlotUnref {
  void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};
using BusPtr = std::unique_ptr<sd_bus, BusUnref>;
using MessagePtr = std::unique_ptr<sd_bus_message, MessageUnref>;
using SlotPtr = std::unique_ptr<sd_bus_slot, SlotUnref>;

std::uint64_t microsecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<std::uint64_t>(left.count()) : 1;
}

// Sends the call and waits for its reply until the deadline, in slices that look at the
// request's cancellation; signals that arrive meanwhile are handled as they come. Null on an
// error reply, a broken connection, a cancellation or no reply in time (the call is then
// forgotten: a late reply is dropped).
MessagePtr callWithin(sd_bus* bus, sd_bus_message* call, Clock::time_point deadline) {
  struct Wait {
    MessagePtr reply;
    bool done = false;
  } wait;
  sd_bus_slot* rawSlot = nullptr;
  const int sent = sd_bus_call_async(
      bus, &rawSlot, call,
      [](sd_bus_message* reply, void* data, sd_bus_error*) {
        auto* w = static_cast<Wait*>(data);
        w->done = true;
        if (!sd_bus_message_is_method_error(reply, nullptr)) {
          w->reply.reset(sd_bus_message_ref(reply));
        }
        return 0;
      },
      &wait, microsecondsUntil(deadline));
  if (sent < 0) return nullptr;
  SlotPtr slot(rawSlot);
  while (!wait.done) {
    const int processed = sd_bus_process(bus, nullptr);
    if (processed < 0) return nullptr;
    if (processed > 0) continue;
    if (platform::RequestScope::requestCanceled() || Clock::now() >= deadline) return nullptr;
    const auto slice = std::min<std::uint64_t>(
        microsecondsUntil(deadline),
        std::chrono::duration_cast<std::chrono::microseconds>(waitSlice).count());
    if (sd_bus_wait(bus, slice) < 0) return nullptr;
  }
  return std::move(wait.reply);
}

MessagePtr newCall(sd_bus* bus, const std::string& destination, const std::string& path,
                   const char* interface, const char* member) {
  sd_bus_message* raw = nullptr;
  if (sd_bus_message_new_method_call(bus, &raw, destination.c_str(), path.c_str(), interface,
                                     member) < 0) {
    return nullptr;
  }
  MessagePtr call(raw);
  // Nothing is started for the helper's sake: a service that is not running has no answer.
  sd_bus_message_set_auto_start(call.get(), 0);
  return call;
}

// A call with no arguments, or with one text argument.
MessagePtr simpleCall(sd_bus* bus, const std::string& destination, const std::string& path,
                      const char* interface, const char* member, Clock::time_point deadline,
                      const char* text = nullptr) {
  auto call = newCall(bus, destination, path, interface, member);
  if (!call) return nullptr;
  if (text && sd_bus_message_append(call.get(), "s", text) < 0) return nullptr;
  return callWithin(bus, call.get(), deadline);
}

// The (so) pairs of a reply that is an array of them.
std::optional<std::vector<AccessibleRef>> readObjects(sd_bus_message* reply) {
  if (sd_bus_message_enter_container(reply, 'a', "(so)") < 0) return std::nullopt;
  std::vector<AccessibleRef> objects;
  const char* name = nullptr;
  const char* path = nullptr;
  int read = 0;
  while ((read = sd_bus_message_read(reply, "(so)", &name, &path)) > 0) {
    objects.push_back({name, path});
  }
  if (read < 0) return std::nullopt;
  return objects;
}

std::optional<std::string> sessionBusAddress(Clock::time_point deadline) {
  sd_bus* raw = nullptr;
  if (sd_bus_open_user(&raw) < 0) return std::nullopt;
  BusPtr session(raw);
  const auto reply = simpleCall(session.get(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                                "GetAddress", deadline);
  const char* address = nullptr;
  if (!reply || sd_bus_message_read(reply.get(), "s", &address) < 0 || !address || !*address) {
    return std::nullopt;
  }
  return std::string(address);
}

}  // namespace

struct AccessibilityBus::State {
  std::mutex lock;
  std::function<std::optional<std::string>()> publishedAddress;
  Clock::time_point nextConnect{};
  // The match slots are declared after the bus: they go first. They exist only while an input
  // request runs: an idle helper is sent no reports, and the answers kept are trusted only
  // while the reports that would change them are coming in.
  BusPtr bus;
  std::vector<SlotPtr> slots;
  int requests = 0;
  // Unique connection name to process id, as the bus daemon told it (names are never reused).
  std::map<std::string, std::int32_t> pids;
  // Process ids looked for among the registry's applications and not found, until when.
  std::map<std::int32_t, Clock::time_point> absent;
  struct Known {
    std::optional<Focus> focus;  // empty: nothing has the focus there
    Clock::time_point readAt;
    bool roleUnread = false;  // reported by the application: its role is not read yet
  };
  std::map<std::string, Known> focus;   // by application name
  std::set<std::string> withoutSearch;  // applications that offer no Collection search
  // Applications whose missing focus this request has waited out already.
  std::set<std::string> settled;
  std::optional<std::string> lastApplication;
  // While a press is waited for: the application it went to, and whether it reported focus.
  std::optional<std::string> awaited;
  bool reported = false;
  // Until then applications are still arriving (the switch was just turned on).
  Clock::time_point arrivalsUntil{};
  bool arrived = false;

  void disconnect() {
    slots.clear();
    bus.reset();
    pids.clear();
    absent.clear();
    focus.clear();
    withoutSearch.clear();
    settled.clear();
    lastApplication.reset();
  }

  void forget(const std::string& name) {
    pids.erase(name);
    focus.erase(name);
    withoutSearch.erase(name);
    if (lastApplication == name) lastApplication.reset();
  }

  std::optional<std::string> findAddress(Clock::time_point deadline) {
    if (const char* own = std::getenv("AT_SPI_BUS_ADDRESS"); own && *own) return std::string(own);
    if (publishedAddress) {
      if (auto address = publishedAddress(); address && !address->empty()) return address;
    }
    return sessionBusAddress(deadline);
  }

  bool connected(Clock::time_point deadline) {
    if (bus && sd_bus_is_open(bus.get()) > 0) return true;
    if (bus) disconnect();
    const auto now = Clock::now();
    if (now < nextConnect) return false;
    nextConnect = now + reconnectPause;
    const auto address = findAddress(deadline);
    if (!address) return false;
    sd_bus* raw = nullptr;
    if (sd_bus_new(&raw) < 0) return false;
    BusPtr fresh(raw);
    if (sd_bus_set_address(fresh.get(), address->c_str()) < 0 ||
        sd_bus_set_bus_client(fresh.get(), 1) < 0 || sd_bus_start(fresh.get()) < 0) {
      return false;
    }
    bus = std::move(fresh);
    if (!registerForFocus() || (requests > 0 && !watchFocus())) {
      disconnect();
      return false;
    }
    return true;
  }

  // Applications report focus changes once the registry tells them someone listens; the
  // registration lasts as long as the connection.
  bool registerForFocus() {
    auto call = newCall(bus.get(), registryName, "/org/a11y/atspi/registry",
                        "org.a11y.atspi.Registry", "RegisterEvent");
    if (!call || sd_bus_message_append(call.get(), "s", "object:state-changed:focused") < 0 ||
        sd_bus_message_set_expect_reply(call.get(), 0) < 0) {
      return false;
    }
    return sd_bus_send(bus.get(), call.get(), nullptr) >= 0;
  }

  // Stops the reports; what was kept from them is no longer known to hold.
  void unwatchFocus() {
    if (bus) takeArrived();
    slots.clear();
    focus.clear();
  }

  // Focus reports and application arrivals, asked for without waiting: the bus takes the
  // match rules before any later call of ours. Whatever changed while they were off is unknown.
  bool watchFocus() {
    if (!slots.empty()) return true;
    focus.clear();
    settled.clear();
    absent.clear();
    sd_bus_slot* raw = nullptr;
    const auto onState = [](sd_bus_message* message, void* data, sd_bus_error*) {
      static_cast<State*>(data)->focusReported(message);
      return 0;
    };
    if (sd_bus_match_signal_async(bus.get(), &raw, nullptr, nullptr, "org.a11y.atspi.Event.Object",
                                  "StateChanged", onState, nullptr, this) < 0) {
      return false;
    }
    slots.emplace_back(raw);
    const auto onArrival = [](sd_bus_message*, void* data, sd_bus_error*) {
      auto* state = static_cast<State*>(data);
      state->absent.clear();
      state->arrived = true;
      return 0;
    };
    if (sd_bus_match_signal_async(bus.get(), &raw, registryName, rootPath,
                                  "org.a11y.atspi.Event.Object", "ChildrenChanged", onArrival,
                                  nullptr, this) < 0) {
      return false;
    }
    slots.emplace_back(raw);
    return true;
  }

  // A focus report: a control that takes the focus is the application's focused control from
  // now on (its role is asked when it is next needed); one that loses it leaves the next read to
  // look afresh.
  void focusReported(sd_bus_message* message) {
    const char* kind = nullptr;
    std::int32_t gained = 0;
    const char* sender = sd_bus_message_get_sender(message);
    const char* path = sd_bus_message_get_path(message);
    if (sd_bus_message_read(message, "si", &kind, &gained) < 0 || !kind || !sender || !path ||
        std::string_view(kind) != "focused") {
      return;
    }
    if (gained == 1) {
      settled.erase(sender);
      if (focus.size() >= rememberedNames) focus.clear();
      focus[sender] = {Focus{{sender, path}, 0}, Clock::now(), true};
      if (awaited == sender) reported = true;
      return;
    }
    if (const auto known = focus.find(sender);
        known != focus.end() &&
        (!known->second.focus || known->second.focus->object.path == path)) {
      focus.erase(known);
    }
  }

  // Waits until the application reports a control taking the focus, or the deadline; true when
  // it did.
  bool awaitReport(const std::string& application, Clock::time_point deadline) {
    awaited = application;
    reported = false;
    processUntil(reported, deadline);
    awaited.reset();
    return reported;
  }

  // Waits until the registry reports an application arriving, or the deadline; true when one
  // did.
  bool awaitArrival(Clock::time_point deadline) {
    arrived = false;
    return processUntil(arrived, deadline);
  }

  // Dispatches the bus's messages until a handler sets `done`, the deadline passes, the request
  // is cancelled or the bus fails; `done` at the end.
  bool processUntil(const bool& done, Clock::time_point deadline) {
    while (!done) {
      const int processed = sd_bus_process(bus.get(), nullptr);
      if (processed < 0) break;
      if (processed > 0) continue;
      if (platform::RequestScope::requestCanceled() || Clock::now() >= deadline) break;
      const auto slice = std::min<std::uint64_t>(
          microsecondsUntil(deadline),
          std::chrono::duration_cast<std::chrono::microseconds>(waitSlice).count());
      if (sd_bus_wait(bus.get(), slice) < 0) break;
    }
    return done;
  }

  // The answer kept for the application while it is current (reading the role of a control it
  // reported); empty when there is none.
  std::optional<std::optional<Focus>> kept(const std::string& application,
                                           Clock::time_point deadline) {
    const auto known = focus.find(application);
    if (known == focus.end() || Clock::now() - known->second.readAt >= focusKeptFor) {
      return std::nullopt;
    }
    if (!known->second.roleUnread) return known->second.focus;
    const auto object = known->second.focus->object;
    const auto readAt = known->second.readAt;
    const auto role = roleOf(object, deadline);
    if (!role) return std::nullopt;
    focus[application] = {Focus{object, *role}, readAt, false};
    return std::optional<Focus>{Focus{object, *role}};
  }

  // Handles what has arrived (focus reports), without waiting.
  void takeArrived() {
    while (sd_bus_process(bus.get(), nullptr) > 0) {
    }
  }

  std::optional<std::int32_t> pidOf(const std::string& name, Clock::time_point deadline) {
    if (const auto known = pids.find(name); known != pids.end()) return known->second;
    const auto reply =
        simpleCall(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                   "org.freedesktop.DBus", "GetConnectionUnixProcessID", deadline, name.c_str());
    std::uint32_t pid = 0;
    if (!reply || sd_bus_message_read(reply.get(), "u", &pid) < 0) return std::nullopt;
    if (pids.size() >= rememberedNames) pids.clear();
    pids[name] = static_cast<std::int32_t>(pid);
    return static_cast<std::int32_t>(pid);
  }

  // The application's connection name, from the registry's list of applications.
  std::optional<std::string> applicationOf(std::int32_t pid, Clock::time_point deadline) {
    for (const auto& [name, known] : pids) {
      if (known == pid) return name;
    }
    const auto now = Clock::now();
    if (const auto gone = absent.find(pid); gone != absent.end()) {
      if (now < gone->second) return std::nullopt;
      absent.erase(gone);
    }
    const auto reply =
        simpleCall(bus.get(), registryName, rootPath, accessibleInterface, "GetChildren", deadline);
    const auto applications = reply ? readObjects(reply.get()) : std::nullopt;
    if (!applications) return std::nullopt;
    for (const auto& application : *applications) {
      if (pidOf(application.bus, deadline) == pid) return application.bus;
    }
    if (Clock::now() >= deadline) return std::nullopt;  // not looked through to the end
    if (absent.size() >= rememberedNames) absent.clear();
    absent[pid] = now + absenceKeptFor;
    return std::nullopt;
  }

  std::optional<std::uint32_t> roleOf(const AccessibleRef& object, Clock::time_point deadline) {
    const auto reply =
        simpleCall(bus.get(), object.bus, object.path, accessibleInterface, "GetRole", deadline);
    std::uint32_t role = 0;
    if (!reply || sd_bus_message_read(reply.get(), "u", &role) < 0) return std::nullopt;
    return role;
  }

  // The application's own search for the first object in the FOCUSED state; no answer at all
  // when it offers no search (Qt).
  std::optional<std::optional<AccessibleRef>> searchFocused(const std::string& application,
                                                            Clock::time_point deadline) {
    auto call =
        newCall(bus.get(), application, rootPath, "org.a11y.atspi.Collection", "GetMatches");
    if (!call) return std::nullopt;
    sd_bus_message* m = call.get();
    const bool built =
        sd_bus_message_open_container(m, 'r', "aiia{ss}iaiiasib") >= 0 &&
        sd_bus_message_append(m, "ai", 2, std::int32_t{1} << focusedState, std::int32_t{0}) >= 0 &&
        sd_bus_message_append(m, "i", matchAll) >= 0 && sd_bus_message_append(m, "a{ss}", 0) >= 0 &&
        sd_bus_message_append(m, "i", matchAll) >= 0 && sd_bus_message_append(m, "ai", 0) >= 0 &&
        sd_bus_message_append(m, "i", matchAll) >= 0 && sd_bus_message_append(m, "as", 0) >= 0 &&
        sd_bus_message_append(m, "i", matchAll) >= 0 && sd_bus_message_append(m, "b", 0) >= 0 &&
        sd_bus_message_close_container(m) >= 0 &&
        sd_bus_message_append(m, "uib", sortCanonical, std::int32_t{1}, 1) >= 0;
    if (!built) return std::nullopt;
    const auto reply = callWithin(bus.get(), m, deadline);
    if (!reply) return std::nullopt;
    auto objects = readObjects(reply.get());
    if (!objects) return std::nullopt;
    if (objects->empty()) return std::optional<AccessibleRef>{};
    return std::optional<AccessibleRef>{objects->front()};
  }

  std::optional<std::vector<std::uint32_t>> stateOf(const AccessibleRef& object,
                                                    Clock::time_point deadline) {
    const auto reply =
        simpleCall(bus.get(), object.bus, object.path, accessibleInterface, "GetState", deadline);
    if (!reply || sd_bus_message_enter_container(reply.get(), 'a', "u") < 0) return std::nullopt;
    std::vector<std::uint32_t> words;
    std::uint32_t word = 0;
    int read = 0;
    while ((read = sd_bus_message_read(reply.get(), "u", &word)) > 0) words.push_back(word);
    if (read < 0) return std::nullopt;
    return words;
  }

  // Without a search: the showing part of the tree, breadth first, until a focused object.
  std::optional<std::optional<AccessibleRef>> walkFocused(const std::string& application,
                                                          Clock::time_point deadline) {
    const auto has = [](const std::vector<std::uint32_t>& words, unsigned bit) {
      return words.size() > bit / 32 && (words[bit / 32] >> (bit % 32) & 1u) != 0;
    };
    std::vector<AccessibleRef> queue{{application, rootPath}};
    for (std::size_t next = 0; next < queue.size() && next < largestWalk; ++next) {
      const AccessibleRef object = queue[next];
      if (next > 0) {
        const auto state = stateOf(object, deadline);
        if (!state) return std::nullopt;
        if (has(*state, focusedState)) return std::optional<AccessibleRef>{object};
        if (!has(*state, showingState)) continue;
      }
      const auto reply = simpleCall(bus.get(), object.bus, object.path, accessibleInterface,
                                    "GetChildren", deadline);
      const auto children = reply ? readObjects(reply.get()) : std::nullopt;
      if (!children) return std::nullopt;
      for (const auto& child : *children) {
        // A null reference (Chromium's windows before it builds their contents) is no object.
        if (child.path == nullPath) continue;
        if (queue.size() < largestWalk) queue.push_back(child);
      }
    }
    return std::optional<AccessibleRef>{};
  }

  // Empty when the application did not answer; an empty focus when nothing of it has one.
  std::optional<std::optional<Focus>> lookUp(const std::string& application,
                                             Clock::time_point deadline) {
    std::optional<std::optional<AccessibleRef>> found;
    if (!withoutSearch.contains(application)) {
      found = searchFocused(application, deadline);
      if (!found && Clock::now() < deadline && !platform::RequestScope::requestCanceled()) {
        if (withoutSearch.size() >= rememberedNames) withoutSearch.clear();
        withoutSearch.insert(application);  // it answered, with an error: no search there
      }
    }
    if (!found) found = walkFocused(application, deadline);
    if (!found) return std::nullopt;
    if (!*found) return std::optional<Focus>{};
    const auto role = roleOf(**found, deadline);
    if (!role) return std::nullopt;
    return std::optional<Focus>{Focus{**found, *role}};
  }
};

AccessibilityBus::AccessibilityBus(std::function<std::optional<std::string>()> publishedAddress)
    : state_(std::make_unique<State>()) {
  state_->publishedAddress = std::move(publishedAddress);
}

AccessibilityBus::~AccessibilityBus() = default;

std::optional<AccessibilityBus::Focus> AccessibilityBus::focused(std::int32_t pid,
                                                                 Clock::time_point deadline) {
  std::lock_guard guard(state_->lock);
  auto& s = *state_;
  if (!s.connected(deadline)) return std::nullopt;
  s.takeArrived();
  auto application = s.applicationOf(pid, deadline);
  // Just after the switch went on, an application not on the bus may be on its way.
  while (!application && !s.slots.empty() && s.bus && Clock::now() < s.arrivalsUntil &&
         Clock::now() < deadline) {
    if (!s.awaitArrival(std::min(deadline, s.arrivalsUntil))) break;
    application = s.applicationOf(pid, deadline);
  }
  if (!application) {
    s.lastApplication.reset();
    return std::nullopt;
  }
  s.lastApplication = *application;
  const auto now = Clock::now();
  const bool watched = !s.slots.empty();
  if (watched) {
    if (auto known = s.kept(*application, deadline)) return *known;
  }
  s.focus.erase(*application);
  auto focus = s.lookUp(*application, deadline);
  if (!s.bus) return std::nullopt;
  // Nothing focused, in the application the checks are about: it may have just been given the
  // focus (by our own activation, say) and not yet have taken it in. Typing there would go
  // nowhere anyway, so the read spends what is left of its bound on waiting for the focus to
  // show, by a report or by looking again.
  // Once per request and application: one that still shows nothing (a browser that publishes
  // its windows but none of their controls) is not waited for before every character.
  const bool settleOnce = !s.settled.contains(*application);
  while (settleOnce && watched && focus && !*focus && Clock::now() < deadline) {
    if (s.awaitReport(*application, std::min(deadline, Clock::now() + settleSlice))) {
      if (auto reported = s.kept(*application, deadline)) return *reported;
    }
    auto again = s.lookUp(*application, deadline);
    if (!s.bus) return std::nullopt;
    // A look cut short by the bound leaves the answer it had: nothing focused.
    if (!again && Clock::now() >= deadline) break;
    focus = std::move(again);
  }
  if (watched && focus && !*focus) {
    if (s.settled.size() >= rememberedNames) s.settled.clear();
    s.settled.insert(*application);
  }
  if (!focus) {
    // An application that answers with errors may have left the bus: it is looked for afresh.
    if (Clock::now() < deadline && !platform::RequestScope::requestCanceled()) {
      s.forget(*application);
    }
    return std::nullopt;
  }
  if (watched) s.focus[*application] = {*focus, now, false};
  return *focus;
}

void AccessibilityBus::expectArrivals(Clock::time_point until) {
  std::lock_guard guard(state_->lock);
  state_->arrivalsUntil = until;
}

void AccessibilityBus::requestBegins() {
  std::lock_guard guard(state_->lock);
  auto& s = *state_;
  if (s.requests++ == 0 && s.bus && !s.watchFocus()) s.disconnect();
}

void AccessibilityBus::requestEnds() {
  std::lock_guard guard(state_->lock);
  auto& s = *state_;
  if (s.requests > 0 && --s.requests == 0) s.unwatchFocus();
}

bool AccessibilityBus::tracking() {
  std::lock_guard guard(state_->lock);
  return state_->bus && state_->lastApplication;
}

void AccessibilityBus::awaitPressHandled(Clock::time_point deadline) {
  std::lock_guard guard(state_->lock);
  auto& s = *state_;
  if (!s.bus || s.slots.empty() || !s.lastApplication) return;
  const std::string application = *s.lastApplication;
  s.focus.erase(application);
  // A toolkit moves its focus while it handles the press but may tell it only in a later, idle
  // turn of its loop (GTK, after the next frame): until then its controls still report the old
  // focus. So the wait is for the report itself, and a press that moves nothing costs the whole
  // bound.
  s.awaitReport(application, deadline);
}

#else  // without sd-bus there is no accessibility bus to ask

struct AccessibilityBus::State {};
AccessibilityBus::AccessibilityBus(std::function<std::optional<std::string>()>) {}
AccessibilityBus::~AccessibilityBus() = default;
std::optional<AccessibilityBus::Focus> AccessibilityBus::focused(std::int32_t, Clock::time_point) {
  return std::nullopt;
}
bool AccessibilityBus::tracking() { return false; }
void AccessibilityBus::requestBegins() {}
void AccessibilityBus::expectArrivals(Clock::time_point) {}
void AccessibilityBus::requestEnds() {}
void AccessibilityBus::awaitPressHandled(Clock::time_point) {}

#endif

}  // namespace velmora::platform::linux_os
