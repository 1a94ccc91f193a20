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
                                                 std::array<std::uint8_t, 4> rgba) {
  auto image = std::make_shared<platform::Image>();
  image->width = width;
  image->height = height;
  image->bytesPerRow = width * 4;
  image->pixels.reserve(static_cast<std::size_t>(width * height * 4));
  for (std::int64_t i = 0; i < width * height; ++i) {
    image->pixels.insert(image->pixels.end(), rgba.begin(), rgba.end());
  }
  return image;
}

// ---------------------------------------------------------------------------------------------
// Logging, failures and completions

void ScriptedDesktop::enter(const std::string& call) {
  calls.push_back(call);
  if (onCall) onCall(call);
  for (auto& rule : failures_) {
    if (rule.remaining == 0 || !matchesCall(call, rule.pattern)) continue;
    if (rule.remaining != always) --rule.remaining;
    throw std::runtime_error("scripted platform failure: " + call);
  }
}

template <class R>
void ScriptedDesktop::enterRecorded(const std::string& call, std::vector<R>& log, R record) {
  log.push_back(std::move(record));
  const std::size_t position = log.size() - 1;
  try {
    enter(call);
  } catch (...) {
    log.erase(log.begin() + static_cast<std::ptrdiff_t>(position));
    throw;
  }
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
      deliveries_.emplace_back(
          [fire = std::move(fire), delay = outcome.delay](std::stop_token stop) {
            if (delay.count() > 0) {
              std::mutex sleepLock;
              std::condition_variable_any wakeup;
              std::unique_lock lock(sleepLock);
              wakeup.wait_for(lock, stop, delay, [] { return false; });
            }
            if (!stop.stop_requested()) fire();
          });
      return;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Accessibility

class ScriptedDesktop::ScriptedAccessibility : public platform::Accessibility {
 public:
  explicit ScriptedAccessibility(ScriptedDesktop& desktop) : d_(desktop) {}

  bool isProcessTrusted() override {
    std::lock_guard guard(d_.mutex_);
    d_.enter("accessibility.isProcessTrusted");
    return d_.permissions.accessibility;
  }

  AxElement createApplication(std::int32_t pid) override {
    std::lock_guard guard(d_.mutex_);
    d_.enter(withArgument("accessibility.createApplication", pid));
    return element(AxRef::application(pid));
  }

  bool setMessagingTimeout(const AxElement& target, double seconds) override {
    std::lock_guard guard(d_.mutex_);
    if (auto ref = refOf(target)) {
      d_.enterRecorded("accessibility.setMessagingTimeout", d_.messagingTimeouts,
                       AxTimeoutRecord{*ref, seconds});
    } else {
      d_.enter("accessibility.setMessagingTimeout");
    }
    return !d_.messagingTimeoutFails;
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
    if (auto ref = refOf(target)) {
      d_.enterRecorded(call, d_.actions, AxActionRecord{*ref, std::string(action)});
    } else {
      d_.enter(call);
    }
  }

  void setBoolAttribute(const AxElement& target, std::string_view attribute, bool value) override {
    std::lock_guard guard(d_.mutex_);
    const std::string call = withArgument("accessibility.setBoolAttribute", attribute);
    const auto ref = refOf(target);
    if (!ref) {
      d_.enter(call);
      return;
    }
    d_.enterRecorded(call, d_.boolWrites, AxBoolWrite{*ref, std::string(attribute), value});
    if (!d_.boolWritesStick) return;
    auto it = d_.elements.find(*ref);
    if (it == d_.elements.end()) return;
    it->second.insert_or_assign(std::string(attribute), value);
  }

 private:
  template <class V>
  std::optional<V> read(const AxElement& target, std::string_view attribute,
                        std::string_view call) {
    std::lock_guard guard(d_.mutex_);
    d_.enter(withArgument(call, attribute));
    const auto ref = refOf(target);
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
    d_.enter("windowServer.onScreenWindows");
    if (d_.windowListFails) return std::nullopt;
    return d_.windows;
  }

  std::optional<std::vector<platform::WindowEntry>> windowIncluding(std::uint32_t number) override {
    std::lock_guard guard(d_.mutex_);
    d_.enter(withArgument("windowServer.windowIncluding", number));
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
    d_.enter("windowServer.modalPanelWindowLevel");
    return d_.modalPanelLevel;
  }

  std::optional<std::uint32_t> activeDisplayCount() override {
    std::lock_guard guard(d_.mutex_);
    d_.enter("windowServer.activeDisplayCount");
    if (d_.displayCountFails) return std::nullopt;
    return static_cast<std::uint32_t>(d_.displays.size());
  }

  std::optional<std::vector<std::uint32_t>> activeDisplayList(std::uint32_t maxDisplays) override {
    std::lock_guard guard(d_.mutex_);
    d_.enter(withArgument("windowServer.activeDisplayList", maxDisplays));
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
    d_.enter("windowServer.mainDisplayId");
    if (d_.mainDisplay) return *d_.mainDisplay;
    return d_.displays.empty() ? 0 : d_.displays.front().id;
  }

  // An unknown display answers zeros, as the platform does.
  platform::Rect displayBounds(std::uint32_t displayId) override {
    std::lock_guard guard(d_.mutex_);
    d_.enter(withArgument("windowServer.displayBounds", displayId));
    const Display* display = find(displayId);
    return display ? display->bounds : platform::Rect{};
  }

  std::uint64_t displayPixelsWide(std::uint32_t displayId) override {
    std::lock_guard guard(d_.mutex_);
    d_.enter(withArgument("windowServer.displayPixelsWide", displayId));
    const Display* display = find(displayId);
    return display ? display->pixelsWide : 0;
  }

  std::uint64_t displayPixelsHigh(std::uint32_t displayId) override {
    std::lock_guard guard(d_.mutex_);
    d_.enter(withArgument("windowServer.displayPixelsHigh", displayId));
    const Display* display = find(displayId);
    return display ? display->pixelsHigh : 0;
  }

  std::optional<platform::SessionDictionary> currentSessionDictionary() override {
    std::lock_guard guard(d_.mutex_);
    d_.enter("windowServer.currentSessionDictionary");
    return d_.session;
  }

  bool preflightScreenCaptureAccess() override {
    std::lock_guard guard(d_.mutex_);
    d_.enter("windowServer.preflightScreenCaptureAccess");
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
    d_.enter("workspace.frontmostApplicationPid");
    return d_.frontmostPid;
  }

  std::optional<platform::RunningApplication> runningApplication(std::int32_t pid) override {
    std::lock_guard guard(d_.mutex_);
    d_.enter(withArgument("workspace.runningApplication", pid));
    const auto it = d_.apps.find(pid);
    if (it == d_.apps.end()) return std::nullopt;
    platform::RunningApplication app = it->second;
    app.processIdentifier = pid;
    return app;
  }

  void activateIgnoringOtherApps(std::int32_t pid) override {
    std::lock_guard guard(d_.mutex_);
    d_.enterRecorded(withArgument("workspace.activateIgnoringOtherApps", pid), d_.activations, pid);
    if (d_.activationMakesFrontmost) d_.frontmostPid = pid;
  }

  void openApplication(const std::string& bundlePath,
                       const platform::OpenConfiguration& configuration,
                       platform::Completion<std::int32_t> completion) override {
    AsyncOutcome<std::int32_t> outcome;
    {
      std::lock_guard guard(d_.mutex_);
      d_.enterRecorded(withArgument("workspace.openApplication", bundlePath), d_.launches,
                       LaunchRequest{bundlePath, configuration});
      outcome = d_.launchResult;
    }
    d_.deliver(outcome, std::move(completion));
  }

  double doubleClickInterval() override {
    std::lock_guard guard(d_.mutex_);
    d_.enter("workspace.doubleClickInterval");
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
    d_.enter(withArgument("fileSystem.itemTypeNoFollow", path));
    return d_.files.typeNoFollow(path);
  }

  std::optional<std::string> resolvingSymlinks(const std::string& path) override {
    std::lock_guard guard(d_.mutex_);
    d_.enter(withArgument("fileSystem.resolvingSymlinks", path));
    return d_.files.resolve(path);
  }

  bool isExecutableFile(const std::string& path) override {
    std::lock_guard guard(d_.mutex_);
    d_.enter(withArgument("fileSystem.isExecutableFile", path));
    return d_.files.isExecutable(path);
  }

  bool isDirectoryFollowingLinks(const std::string& path) override {
    std::lock_guard guard(d_.mutex_);
    d_.enter(withArgument("fileSystem.isDirectoryFollowingLinks", path));
    return d_.files.isDirectory(path);
  }

  std::optional<std::vector<std::string>> contentsOfDirectory(const std::string& path) override {
    std::lock_guard guard(d_.mutex_);
    d_.enter(withArgument("fileSystem.contentsOfDirectory", path));
    return d_.files.list(path);
  }

  std::string homeDirectory() override {
    std::lock_guard guard(d_.mutex_);
    d_.enter("fileSystem.homeDirectory");
    return d_.home;
  }

  std::optional<platform::BundleInfo> openBundle(const std::string& path) override {
    std::lock_guard guard(d_.mutex_);
    d_.enter(withArgument("fileSystem.openBundle", path));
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
// Screen capture

class ScriptedDesktop::ScriptedScreenCapture : public platform::ScreenCapture {
 public:
  explicit ScriptedScreenCapture(ScriptedDesktop& desktop) : d_(desktop) {}

  void shareableContent(platform::Completion<platform::ShareableContent> completion) override {
    AsyncOutcome<platform::ShareableContent> outcome;
    {
      std::lock_guard guard(d_.mutex_);
      d_.enter("screenCapture.shareableContent");
      outcome = d_.shareableContentResult;
    }
    d_.deliver(outcome, std::move(completion));
  }

  void captureImage(
      const platform::ContentFilter& filter, const platform::CaptureConfiguration& configuration,
      platform::Completion<std::shared_ptr<const platform::Image>> completion) override {
    const bool display = filter.kind == platform::ContentFilter::Kind::display;
    const std::string target = (display ? "display " : "window ") + std::to_string(filter.id);
    ImageOutcome outcome;
    {
      std::lock_guard guard(d_.mutex_);
      d_.enterRecorded(withArgument("screenCapture.captureImage", target), d_.captureRequests,
                       CaptureRequest{filter, configuration});
      const auto& images = display ? d_.displayImages : d_.windowImages;
      if (auto it = images.find(filter.id); it != images.end()) {
        outcome = it->second;
      } else {
        outcome.error = platformError("no image scripted for " + target);
      }
    }
    d_.deliver(outcome, std::move(completion));
  }

 private:
  ScriptedDesktop& d_;
};

// ---------------------------------------------------------------------------------------------
// Process and time

class ScriptedDesktop::ScriptedProcessInfo : public platform::ProcessInfo {
 public:
  explicit ScriptedProcessInfo(ScriptedDesktop& desktop) : d_(desktop) {}

  std::uint32_t effectiveUserId() override {
    std::lock_guard guard(d_.mutex_);
    d_.enter("process.effectiveUserId");
    return d_.uid;
  }

  std::int32_t parentProcessId() override {
    std::lock_guard guard(d_.mutex_);
    d_.enter("process.parentProcessId");
    return d_.parentPid;
  }

 private:
  ScriptedDesktop& d_;
};

class ScriptedDesktop::ScriptedClock : public platform::Clock {
 public:
  explicit ScriptedClock(ScriptedDesktop& desktop) : d_(desktop) {}

  // The desktop lock is released before the clock's own is taken: locks are never nested.
  double systemUptime() override {
    {
      std::lock_guard guard(d_.mutex_);
      d_.enter("clock.systemUptime");
    }
    return d_.time.read();
  }

  void sleepFor(std::chrono::microseconds duration) override {
    {
      std::lock_guard guard(d_.mutex_);
      d_.enter("clock.sleepFor");
    }
    d_.time.sleep(duration);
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
      screenCapture_(std::make_unique<ScriptedScreenCapture>(*this)),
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
  failures_.push_back({std::move(pattern), times});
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
