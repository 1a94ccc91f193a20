#include "support/scripted_desktop.h"

#include <condition_variable>
#include <ostream>
#include <stdexcept>
#include <utility>

namespace velmora::testing {
namespace {

using platform::AxElement;

// What a scripted element reference carries: the element's name and nothing else.
class ScriptedHandle : public AxElement::Handle {
 public:
  explicit ScriptedHandle(AxRef ref) : ref_(std::move(ref)) {}
  bool sameAs(const Handle& other) const override {
    const auto* scripted = dynamic_cast<const ScriptedHandle*>(&other);
    return scripted != nullptr && scripted->ref_ == ref_;
  }
  const AxRef& ref() const { return ref_; }

 private:
  AxRef ref_;
};

bool matchesCall(std::string_view call, std::string_view pattern) {
  if (!call.starts_with(pattern)) return false;
  if (pattern.find('(') != std::string_view::npos) return true;
  if (call.size() == pattern.size() || pattern.ends_with('.')) return true;
  return call[pattern.size()] == '(';
}

std::string withArgument(std::string_view call, std::string_view argument) {
  std::string text(call);
  text += '(';
  text += argument;
  text += ')';
  return text;
}

std::string withArgument(std::string_view call, std::int64_t argument) {
  return withArgument(call, std::to_string(argument));
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const AxRef& ref) {
  return out << "AxRef{" << ref.pid << ", \"" << ref.id << "\"}";
}

std::exception_ptr platformError(const std::string& message) {
  return std::make_exception_ptr(std::runtime_error(message));
}

std::shared_ptr<const platform::Image> makeImage(std::int64_t width, std::int64_t height,
                                                 std::array<std::uint8_t, 3> rgb) {
  auto image = std::make_shared<platform::Image>();
  image->width = width;
  image->height = height;
  image->bytesPerRow = width * 4;
  image->pixels.reserve(static_cast<std::size_t>(width * height * 4));
  const std::array<std::uint8_t, 4> bgrx = {rgb[2], rgb[1], rgb[0], 0xFF};
  for (std::int64_t i = 0; i < width * height; ++i) {
    image->pixels.insert(image->pixels.end(), bgrx.begin(), bgrx.end());
  }
  return image;
}

// ---------------------------------------------------------------------------------------------
// Logging, failures and completions

bool ScriptedDesktop::enter(const std::string& call, const std::optional<AxRef>& element) {
  calls.push_back(call);
  if (onCall) onCall(call);
  for (auto& rule : failures_) {
    if (rule.remaining == 0 || !matchesCall(call, rule.pattern)) continue;
    if (rule.element && rule.element != element) continue;
    if (rule.remaining != always) --rule.remaining;
    return true;
  }
  return false;
}

template <class R>
bool ScriptedDesktop::enterRecorded(const std::string& call, std::vector<R>& log, R record,
                                    const std::optional<AxRef>& element) {
  log.push_back(std::move(record));
  const std::size_t position = log.size() - 1;
  if (!enter(call, element)) return false;
  // The hook may have added records after this one; only this one goes.
  if (position < log.size()) log.erase(log.begin() + static_cast<std::ptrdiff_t>(position));
  return true;
}

template <class T>
void ScriptedDesktop::deliver(const AsyncOutcome<T>& outcome, platform::Completion<T> completion) {
  auto fire = [outcome, completion = std::move(completion)] {
    for (int i = 0; i < outcome.deliveries; ++i) completion(outcome.value, outcome.error);
  };
  switch (outcome.delivery) {
    case Delivery::synchronous:
      fire();
      return;
    case Delivery::never: {
      std::lock_guard guard(mutex_);
      held_.emplace_back(std::move(fire));
      return;
    }
    case Delivery::otherThread: {
      std::lock_guard guard(mutex_);
      ++pendingDeliveries_;
      deliveries_.emplace_back(
          [this, fire = std::move(fire), delay = outcome.delay](std::stop_token stop) {
            if (delay.count() > 0) {
              std::mutex sleepLock;
              std::condition_variable_any wakeup;
              std::unique_lock lock(sleepLock);
              wakeup.wait_for(lock, stop, delay, [] { return false; });
            }
            if (!stop.stop_requested()) fire();
            --pendingDeliveries_;
          });
      return;
    }
  }
}

// The pieces defined in other files use these.
template void ScriptedDesktop::deliver(const AsyncOutcome<platform::ShareableContent>&,
                                       platform::Completion<platform::ShareableContent>);
template void ScriptedDesktop::deliver(
    const ImageOutcome&, platform::Completion<std::shared_ptr<const platform::Image>>);
template bool ScriptedDesktop::enterRecorded(const std::string&, std::vector<CaptureRequest>&,
                                             CaptureRequest, const std::optional<AxRef>&);

// ---------------------------------------------------------------------------------------------
// Accessibility

class ScriptedDesktop::ScriptedAccessibility : public platform::Accessibility {
 public:
  explicit ScriptedAccessibility(ScriptedDesktop& desktop) : d_(desktop) {}

  bool isProcessTrusted() override {
    std::lock_guard guard(d_.mutex_);
    if (d_.enter("accessibility.isProcessTrusted")) return false;
    return d_.permissions.accessibility;
  }

  AxElement createApplication(std::int32_t pid) override {
    std::lock_guard guard(d_.mutex_);
    if (d_.enter(withArgument("accessibility.createApplication", pid), AxRef::application(pid))) {
      return {};
    }
    return element(AxRef::application(pid));
  }

  bool setMessagingTimeout(const AxElement& target, double seconds) override {
    std::lock_guard guard(d_.mutex_);
    const auto ref = refOf(target);
    const bool failed =
        ref ? d_.enterRecorded("accessibility.setMessagingTimeout", d_.messagingTimeouts,
                               AxTimeoutRecord{*ref, seconds}, ref)
            : d_.enter("accessibility.setMessagingTimeout");
    return !failed && !d_.messagingTimeoutFails;
  }

  std::optional<std::string> copyString(const AxElement& target,
                                        std::string_view attribute) override {
    return read<std::string>(target, attribute, "accessibility.copyString");
  }

  std::optional<bool> copyBool(const AxElement& target, std::string_view attribute) override {
    return read<bool>(target, attribute, "accessibility.copyBool");
  }

  std::optional<AxElement> copyElement(const AxElement& target,
                                       std::string_view attribute) override {
    auto ref = read<AxRef>(target, attribute, "accessibility.copyElement");
    if (!ref) return std::nullopt;
    return element(*ref);
  }

  std::optional<std::vector<AxElement>> copyElements(const AxElement& target,
                                                     std::string_view attribute) override {
    auto refs = read<std::vector<AxRef>>(target, attribute, "accessibility.copyElements");
    if (!refs) return std::nullopt;
    std::vector<AxElement> result;
    result.reserve(refs->size());
    for (const auto& ref : *refs) result.push_back(element(ref));
    return result;
  }

  std::optional<platform::Point> copyPoint(const AxElement& target,
                                           std::string_view attribute) override {
    return read<platform::Point>(target, attribute, "accessibility.copyPoint");
  }

  std::optional<platform::Size> copySize(const AxElement& target,
                                         std::string_view attribute) override {
    return read<platform::Size>(target, attribute, "accessibility.copySize");
  }

  void performAction(const AxElement& target, std::string_view action) override {
    std::lock_guard guard(d_.mutex_);
    const std::string call = withArgument("accessibility.performAction", action);
    const auto ref = refOf(target);
    if (!ref) {
      (void)d_.enter(call);
      return;
    }
    if (d_.enterRecorded(call, d_.actions, AxActionRecord{*ref, std::string(action)}, ref)) return;
    if (action == "AXRaise" && !ref->id.empty()) {
      for (const auto& entry : d_.windows) {
        if (entry.number && ref->id == windowRef(ref->pid, *entry.number).id) {
          d_.raiseWindow(*entry.number);
          break;
        }
      }
    }
  }

  void setBoolAttribute(const AxElement& target, std::string_view attribute, bool value) override {
    std::lock_guard guard(d_.mutex_);
    const std::string call = withArgument("accessibility.setBoolAttribute", attribute);
    const auto ref = refOf(target);
    if (!ref) {
      (void)d_.enter(call);
      return;
    }
    if (d_.enterRecorded(call, d_.boolWrites, AxBoolWrite{*ref, std::string(attribute), value},
                         ref)) {
      return;
    }
    if (!d_.boolWritesStick) return;
    auto it = d_.elements.find(*ref);
    if (it == d_.elements.end()) return;
    if (value && !ref->id.empty() && (attribute == "AXMain" || attribute == "AXFocused")) {
      d_.setFocusedWindow(*ref);
    }
    it->second.insert_or_assign(std::string(attribute), value);
  }

 private:
  template <class V>
  std::optional<V> read(const AxElement& target, std::string_view attribute,
                        std::string_view call) {
    std::lock_guard guard(d_.mutex_);
    const auto ref = refOf(target);
    if (d_.enter(withArgument(call, attribute), ref)) return std::nullopt;
    if (!ref) return std::nullopt;
    const auto element = d_.elements.find(*ref);
    if (element == d_.elements.end()) return std::nullopt;
    const auto value = element->second.find(attribute);
    if (value == element->second.end()) return std::nullopt;
    if (const auto* typed = std::get_if<V>(&value->second)) return *typed;
    return std::nullopt;
  }

  ScriptedDesktop& d_;
};

// ---------------------------------------------------------------------------------------------
// Window server

class ScriptedDesktop::ScriptedWindowServer : public platform::WindowServer {
 public:
  explicit ScriptedWindowServer(ScriptedDesktop& desktop) : d_(desktop) {}

  std::optional<std::vector<platform::WindowEntry>> onScreenWindows() override {
    std::lock_guard guard(d_.mutex_);
    if (d_.enter("windowServer.onScreenWindows")) return std::nullopt;
    if (d_.windowListFails) return std::nullopt;
    if (d_.offScreen.empty()) return d_.windows;
    std::vector<platform::WindowEntry> result;
    for (const auto& entry : d_.windows) {
      if (!entry.number || !d_.offScreen.contains(*entry.number)) result.push_back(entry);
    }
    return result;
  }

  std::optional<std::vector<platform::WindowEntry>> windowIncluding(std::uint32_t number) override {
    std::lock_guard guard(d_.mutex_);
    if (d_.enter(withArgument("windowServer.windowIncluding", number))) return {};
    if (d_.windowListFails) return std::nullopt;
    std::vector<platform::WindowEntry> result;
    for (const auto& entry : d_.windows) {
      if (entry.number == number) {
        result.push_back(entry);
        break;
      }
    }
    return result;
  }

  std::int64_t modalPanelWindowLevel() override {
    std::lock_guard guard(d_.mutex_);
    if (d_.enter("windowServer.modalPanelWindowLevel")) return {};
    return d_.modalPanelLevel;
  }

  std::optional<std::uint32_t> activeDisplayCount() override {
    std::lock_guard guard(d_.mutex_);
    if (d_.enter("windowServer.activeDisplayCount")) return {};
    if (d_.displayCountFails) return std::nullopt;
    return static_cast<std::uint32_t>(d_.displays.size());
  }

  std::optional<std::vector<std::uint32_t>> activeDisplayList(std::uint32_t maxDisplays) override {
    std::lock_guard guard(d_.mutex_);
    if (d_.enter(withArgument("windowServer.activeDisplayList", maxDisplays))) return {};
    if (d_.displayListFails) return std::nullopt;
    std::vector<std::uint32_t> ids;
    for (const auto& display : d_.displays) {
      if (ids.size() >= maxDisplays) break;
      ids.push_back(display.id);
    }
    return ids;
  }

  std::uint32_t mainDisplayId() override {
    std::lock_guard guard(d_.mutex_);
    if (d_.enter("windowServer.mainDisplayId")) return {};
    if (d_.mainDisplay) return *d_.mainDisplay;
    return d_.displays.empty() ? 0 : d_.displays.front().id;
  }

  // An unknown display answers zeros, as the platform does.
  platform::Rect displayBounds(std::uint32_t displayId) override {
    std::lock_guard guard(d_.mutex_);
    if (d_.enter(withArgument("windowServer.displayBounds", displayId))) return {};
    const Display* display = find(displayId);
    return display ? display->bounds : platform::Rect{};
  }

  std::uint64_t displayPixelsWide(std::uint32_t displayId) override {
    std::lock_guard guard(d_.mutex_);
    if (d_.enter(withArgument("windowServer.displayPixelsWide", displayId))) return {};
    const Display* display = find(displayId);
    return display ? display->pixelsWide : 0;
  }

  std::uint64_t displayPixelsHigh(std::uint32_t displayId) override {
    std::lock_guard guard(d_.mutex_);
    if (d_.enter(withArgument("windowServer.displayPixelsHigh", displayId))) return {};
    const Display* display = find(displayId);
    return display ? display->pixelsHigh : 0;
  }

  std::optional<platform::SessionDictionary> currentSessionDictionary() override {
    std::lock_guard guard(d_.mutex_);
    if (d_.enter("windowServer.currentSessionDictionary")) return {};
    return d_.session;
  }

  bool preflightScreenCaptureAccess() override {
    std::lock_guard guard(d_.mutex_);
    if (d_.enter("windowServer.preflightScreenCaptureAccess")) return {};
    return d_.permissions.screenCapture;
  }

 private:
  const Display* find(std::uint32_t displayId) const {
    for (const auto& display : d_.displays) {
      if (display.id == displayId) return &display;
    }
    return nullptr;
  }

  ScriptedDesktop& d_;
};

// ---------------------------------------------------------------------------------------------
// Workspace

class ScriptedDesktop::ScriptedWorkspace : public platform::Workspace {
 public:
  explicit ScriptedWorkspace(ScriptedDesktop& desktop) : d_(desktop) {}

  std::optional<std::int32_t> frontmostApplicationPid() override {
    std::lock_guard guard(d_.mutex_);
    if (d_.enter("workspace.frontmostApplicationPid")) return {};
    return d_.frontmostPid;
  }

  std::optional<platform::RunningApplication> runningApplication(std::int32_t pid) override {
    std::lock_guard guard(d_.mutex_);
    if (d_.enter(withArgument("workspace.runningApplication", pid))) return {};
    const auto it = d_.apps.find(pid);
    if (it == d_.apps.end()) return std::nullopt;
    platform::RunningApplication app = it->second;
    app.processIdentifier = pid;
    return app;
  }

  void activateIgnoringOtherApps(std::int32_t pid, std::uint32_t windowNumber) override {
    std::lock_guard guard(d_.mutex_);
    if (d_.enterRecorded(withArgument("workspace.activateIgnoringOtherApps", pid), d_.activations,
                         Activation{pid, windowNumber})) {
      return;
    }
    if (!d_.activationMakesFrontmost) return;
    d_.frontmostPid = pid;
    std::vector<std::uint32_t> own;
    for (const auto& entry : d_.windows) {
      if (entry.ownerPid == pid && entry.number) own.push_back(*entry.number);
    }
    d_.bringForward(own);
  }

  void openApplication(const std::string& bundlePath,
                       const platform::OpenConfiguration& configuration,
                       platform::Completion<std::int32_t> completion) override {
    AsyncOutcome<std::int32_t> outcome;
    {
      std::lock_guard guard(d_.mutex_);
      if (d_.enterRecorded(withArgument("workspace.openApplication", bundlePath), d_.launches,
                           LaunchRequest{bundlePath, configuration})) {
        outcome = {.error = platformError("scripted failure: workspace.openApplication")};
      } else {
        outcome = d_.launchResult;
      }
    }
    d_.deliver(outcome, std::move(completion));
  }

  double doubleClickInterval() override {
    std::lock_guard guard(d_.mutex_);
    if (d_.enter("workspace.doubleClickInterval")) return {};
    return d_.doubleClickSeconds;
  }

 private:
  ScriptedDesktop& d_;
};

// ---------------------------------------------------------------------------------------------
// Files

class ScriptedDesktop::ScriptedFileSystem : public platform::FileSystem {
 public:
  explicit ScriptedFileSystem(ScriptedDesktop& desktop) : d_(desktop) {}

  std::optional<platform::FileType> itemTypeNoFollow(const std::string& path) override {
    std::lock_guard guard(d_.mutex_);
    if (d_.enter(withArgument("fileSystem.itemTypeNoFollow", path))) return {};
    return d_.files.typeNoFollow(path);
  }

  std::optional<std::string> resolvingSymlinks(const std::string& path) override {
    std::lock_guard guard(d_.mutex_);
    if (d_.enter(withArgument("fileSystem.resolvingSymlinks", path))) return {};
    return d_.files.resolve(path);
  }

  bool isExecutableFile(const std::string& path) override {
    std::lock_guard guard(d_.mutex_);
    if (d_.enter(withArgument("fileSystem.isExecutableFile", path))) return {};
    return d_.files.isExecutable(path);
  }

  bool isDirectoryFollowingLinks(const std::string& path) override {
    std::lock_guard guard(d_.mutex_);
    if (d_.enter(withArgument("fileSystem.isDirectoryFollowingLinks", path))) return {};
    return d_.files.isDirectory(path);
  }

  std::optional<std::vector<std::string>> contentsOfDirectory(const std::string& path) override {
    std::lock_guard guard(d_.mutex_);
    if (d_.enter(withArgument("fileSystem.contentsOfDirectory", path))) return {};
    return d_.files.list(path);
  }

  std::string homeDirectory() override {
    std::lock_guard guard(d_.mutex_);
    if (d_.enter("fileSystem.homeDirectory")) return {};
    return d_.home;
  }

  std::optional<platform::BundleInfo> openBundle(const std::string& path) override {
    std::lock_guard guard(d_.mutex_);
    if (d_.enter(withArgument("fileSystem.openBundle", path))) return {};
    if (auto it = d_.bundles.find(path); it != d_.bundles.end()) return it->second;
    if (auto resolved = d_.files.resolve(path)) {
      if (auto it = d_.bundles.find(*resolved); it != d_.bundles.end()) return it->second;
    }
    return std::nullopt;
  }

 private:
  ScriptedDesktop& d_;
};

// ---------------------------------------------------------------------------------------------
// Screen capture: tests/support/scripted_screen_capture.cpp

// ---------------------------------------------------------------------------------------------
// Process and time

class ScriptedDesktop::ScriptedProcessInfo : public platform::ProcessInfo {
 public:
  explicit ScriptedProcessInfo(ScriptedDesktop& desktop) : d_(desktop) {}

  std::uint32_t effectiveUserId() override {
    std::lock_guard guard(d_.mutex_);
    if (d_.enter("process.effectiveUserId")) return {};
    return d_.uid;
  }

  std::int32_t parentProcessId() override {
    std::lock_guard guard(d_.mutex_);
    if (d_.enter("process.parentProcessId")) return {};
    return d_.parentPid;
  }

 private:
  ScriptedDesktop& d_;
};

class ScriptedDesktop::ScriptedClock : public platform::Clock {
 public:
  explicit ScriptedClock(ScriptedDesktop& desktop) : d_(desktop) {}

  // The desktop lock is released before the clock's own is taken: locks are never nested.
  // A monotonic clock cannot fail, so a failure scripted for a clock call is not applied: it
  // could only make a wait loop spin for ever.
  double systemUptime() override {
    {
      std::lock_guard guard(d_.mutex_);
      (void)d_.enter("clock.systemUptime");
    }
    return d_.time.read();
  }

  void sleepFor(std::chrono::microseconds duration) override {
    {
      std::lock_guard guard(d_.mutex_);
      (void)d_.enter("clock.sleepFor");
    }
    d_.time.sleep(duration);
  }

  // A slice passes on the virtual clock at once unless a completion is on its way from another
  // thread; then the slice is waited out in real time too, so that completion can land in it.
  bool waitFor(std::counting_semaphore<>& semaphore, std::chrono::microseconds slice) override {
    {
      std::lock_guard guard(d_.mutex_);
      (void)d_.enter("clock.waitFor");
    }
    if (semaphore.try_acquire()) return true;
    if (d_.pendingDeliveries_ > 0) {
      const bool taken = semaphore.try_acquire_for(slice);
      d_.time.advance(std::chrono::duration<double>(slice).count());
      return taken;
    }
    d_.time.advance(std::chrono::duration<double>(slice).count());
    std::this_thread::yield();
    return semaphore.try_acquire();
  }

 private:
  ScriptedDesktop& d_;
};

// ---------------------------------------------------------------------------------------------
// The desktop

ScriptedDesktop::ScriptedDesktop()
    : accessibility_(std::make_unique<ScriptedAccessibility>(*this)),
      windowServer_(std::make_unique<ScriptedWindowServer>(*this)),
      workspace_(std::make_unique<ScriptedWorkspace>(*this)),
      fileSystem_(std::make_unique<ScriptedFileSystem>(*this)),
      screenCapture_(newScreenCapture(*this)),
      eventPosting_(makeEventPosting()),
      process_(std::make_unique<ScriptedProcessInfo>(*this)),
      clock_(std::make_unique<ScriptedClock>(*this)) {}

ScriptedDesktop::~ScriptedDesktop() {
  std::vector<std::jthread> running;
  std::vector<std::function<void()>> held;
  {
    std::lock_guard guard(mutex_);
    running.swap(deliveries_);
    held.swap(held_);
  }
  // A delivery still waiting out its delay is dropped; one already running is waited for,
  // outside the lock, since its completion may call back into the desktop.
  for (auto& thread : running) thread.request_stop();
  running.clear();
}

platform::Accessibility& ScriptedDesktop::accessibility() { return *accessibility_; }
platform::WindowServer& ScriptedDesktop::windowServer() { return *windowServer_; }
platform::Workspace& ScriptedDesktop::workspace() { return *workspace_; }
platform::FileSystem& ScriptedDesktop::fileSystem() { return *fileSystem_; }
platform::ScreenCapture& ScriptedDesktop::screenCapture() { return *screenCapture_; }
platform::EventPosting& ScriptedDesktop::eventPosting() { return *eventPosting_; }
platform::ProcessInfo& ScriptedDesktop::process() { return *process_; }
platform::Clock& ScriptedDesktop::clock() { return *clock_; }

std::unique_ptr<platform::ObservationMoment> ScriptedDesktop::beginObservationMoment() {
  class Moment final : public platform::ObservationMoment {
   public:
    explicit Moment(ScriptedDesktop& desktop) : d_(desktop) {}
    ~Moment() override {
      std::lock_guard guard(d_.mutex_);
      (void)d_.enter("moment.end");
    }

   private:
    ScriptedDesktop& d_;
  };
  std::lock_guard guard(mutex_);
  (void)enter("moment.begin");
  return std::make_unique<Moment>(*this);
}

bool ScriptedDesktop::called(std::string_view pattern) const { return callCount(pattern) > 0; }

std::size_t ScriptedDesktop::callCount(std::string_view pattern) const {
  std::lock_guard guard(mutex_);
  std::size_t count = 0;
  for (const auto& call : calls) count += matchesCall(call, pattern) ? 1 : 0;
  return count;
}

std::vector<std::string> ScriptedDesktop::callLog() const {
  std::lock_guard guard(mutex_);
  return calls;
}

std::vector<PostedEvent> ScriptedDesktop::postedSnapshot() const {
  std::lock_guard guard(mutex_);
  return postedEvents;
}

void ScriptedDesktop::failCall(std::string pattern, std::size_t times) {
  std::lock_guard guard(mutex_);
  failures_.push_back({std::move(pattern), times, std::nullopt});
}

void ScriptedDesktop::failCall(const AxRef& element, std::string pattern, std::size_t times) {
  std::lock_guard guard(mutex_);
  failures_.push_back({std::move(pattern), times, element});
}

void ScriptedDesktop::clearFailures() {
  std::lock_guard guard(mutex_);
  failures_.clear();
}

std::size_t ScriptedDesktop::heldCount() const {
  std::lock_guard guard(mutex_);
  return held_.size();
}

void ScriptedDesktop::releaseHeld() {
  std::vector<std::function<void()>> held;
  {
    std::lock_guard guard(mutex_);
    held.swap(held_);
  }
  for (auto& fire : held) fire();
}

void ScriptedDesktop::joinDeliveries() {
  // A completion may start another delivery, so keep going until none is left.
  for (;;) {
    std::vector<std::jthread> running;
    {
      std::lock_guard guard(mutex_);
      if (deliveries_.empty()) return;
      running.swap(deliveries_);
    }
    for (auto& thread : running) thread.join();
  }
}

AxElement ScriptedDesktop::element(const AxRef& ref) {
  return AxElement(std::make_shared<const ScriptedHandle>(ref));
}

std::optional<AxRef> ScriptedDesktop::refOf(const AxElement& element) {
  const auto* handle = dynamic_cast<const ScriptedHandle*>(element.handle());
  if (handle == nullptr) return std::nullopt;
  return handle->ref();
}

}  // namespace velmora::testing
