// The scripted desktop: an in-memory Platform for unit tests.
//
// A test fills in the public state below, hands the desktop to the code under test as a
// platform::Platform&, and then inspects what was called and posted. Every call on every
// interface is logged in `calls` as "interface.method" or "interface.method(argument)", for
// instance "windowServer.onScreenWindows" or "accessibility.copyString(AXTitle)".
//
// The code under test runs on a worker thread and gets completions on callback threads, so all
// state is guarded by one mutex. Set the state up before the code runs; while it runs, touch the
// state only inside locked(), and read the log through called(), callCount() and callLog().
#pragma once

#include <array>
#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <iosfwd>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "platform/platform.h"
#include "support/scripted_clock.h"
#include "support/scripted_file_tree.h"

namespace velmora::testing {

// ---------------------------------------------------------------------------------------------
// Accessibility elements

// Names one element: its application's pid and an id the test chooses. The application element
// itself, the one createApplication(pid) returns, has the empty id.
struct AxRef {
  std::int32_t pid = 0;
  std::string id{};

  static AxRef application(std::int32_t pid) { return AxRef{pid, {}}; }
  friend auto operator<=>(const AxRef&, const AxRef&) = default;
};
std::ostream& operator<<(std::ostream& out, const AxRef& ref);

// An attribute value; reading it as another type gives an empty result, as on the real service.
using AxAttribute =
    std::variant<std::string, bool, AxRef, std::vector<AxRef>, platform::Point, platform::Size>;
using AxAttributes = std::map<std::string, AxAttribute, std::less<>>;

struct AxTimeoutRecord {
  AxRef element{};
  double seconds = 0;
};

struct AxActionRecord {
  AxRef element{};
  std::string action{};
  friend bool operator==(const AxActionRecord&, const AxActionRecord&) = default;
};

struct AxBoolWrite {
  AxRef element{};
  std::string attribute{};
  bool value = false;
  friend bool operator==(const AxBoolWrite&, const AxBoolWrite&) = default;
};

// ---------------------------------------------------------------------------------------------
// Asynchronous calls

enum class Delivery {
  synchronous,  // the completion runs before the starting call returns
  otherThread,  // from a thread of its own, after `delay` of real time
  never,        // held until releaseHeld(), as a platform that never answers
};

// The scripted answer of an asynchronous call. Neither value nor error is a legal answer too.
// Members default to {} throughout this file, so designated initialisers may leave any out.
template <class T>
struct AsyncOutcome {
  std::optional<T> value{};
  std::exception_ptr error{};
  Delivery delivery = Delivery::synchronous;
  std::chrono::milliseconds delay{0};
  int deliveries = 1;  // a platform may call a completion more than once
};

using ImageOutcome = AsyncOutcome<std::shared_ptr<const platform::Image>>;

// What a platform error looks like to the code under test.
std::exception_ptr platformError(const std::string& message);

std::shared_ptr<const platform::Image> makeImage(std::int64_t width, std::int64_t height,
                                                 std::array<std::uint8_t, 4> rgba = {0, 0, 0, 255});

struct LaunchRequest {
  std::string bundlePath{};
  platform::OpenConfiguration configuration{};
};

struct CaptureRequest {
  platform::ContentFilter filter{};
  platform::CaptureConfiguration configuration{};
};

// ---------------------------------------------------------------------------------------------
// Displays and input

struct Display {
  std::uint32_t id = 0;
  platform::Rect bounds{};
  std::uint64_t pixelsWide = 0;
  std::uint64_t pixelsHigh = 0;
};

// One posted event, exactly as the code under test handed it over.
using PostedEvent = platform::InputEvent;

// Expected events, with the fields that do not apply to their type left at their defaults.
namespace posted {
PostedEvent mouse(platform::InputEventType type, platform::Point location,
                  platform::MouseButton button = platform::MouseButton::left,
                  std::int64_t clickState = 0, std::uint64_t flags = 0);
PostedEvent key(std::string name, std::uint16_t virtualKey, bool down, std::uint64_t flags = 0);
PostedEvent text(std::u16string units);
PostedEvent scroll(std::int32_t y, std::int32_t x, std::uint64_t flags = 0);
}  // namespace posted

// ---------------------------------------------------------------------------------------------

class ScriptedDesktop : public platform::Platform {
 public:
  static constexpr std::size_t always = std::numeric_limits<std::size_t>::max();

  ScriptedDesktop();
  ~ScriptedDesktop() override;
  ScriptedDesktop(const ScriptedDesktop&) = delete;
  ScriptedDesktop& operator=(const ScriptedDesktop&) = delete;

  platform::Accessibility& accessibility() override;
  platform::WindowServer& windowServer() override;
  platform::Workspace& workspace() override;
  platform::FileSystem& fileSystem() override;
  platform::ScreenCapture& screenCapture() override;
  platform::EventPosting& eventPosting() override;
  platform::ProcessInfo& process() override;
  platform::Clock& clock() override;

  // --- Permissions and the helper's own process
  struct Permissions {
    bool accessibility = false;
    bool screenCapture = false;
  } permissions;
  std::uint32_t uid = 501;
  std::int32_t parentPid = 1;
  std::optional<platform::SessionDictionary> session;

  // --- Window server
  std::vector<platform::WindowEntry> windows;  // front to back, returned as given
  bool windowListFails = false;                // both window-list queries answer empty
  std::int64_t modalPanelLevel = 8;
  std::vector<Display> displays;
  std::optional<std::uint32_t> mainDisplay;  // empty: the first of `displays`
  bool displayCountFails = false;
  bool displayListFails = false;

  // --- Workspace
  // runningApplication(pid) answers apps[pid] with its processIdentifier set to pid.
  std::map<std::int32_t, platform::RunningApplication> apps;
  std::optional<std::int32_t> frontmostPid;
  bool activationMakesFrontmost = true;
  std::vector<std::int32_t> activations;
  AsyncOutcome<std::int32_t> launchResult;
  std::vector<LaunchRequest> launches;
  double doubleClickSeconds = 0.5;

  // --- Accessibility
  // A read of an element or attribute that is not here answers empty.
  std::map<AxRef, AxAttributes> elements;
  bool messagingTimeoutFails = false;
  bool boolWritesStick = true;  // setBoolAttribute updates a stored element's attribute
  std::vector<AxTimeoutRecord> messagingTimeouts;
  std::vector<AxActionRecord> actions;
  std::vector<AxBoolWrite> boolWrites;

  // --- Files and bundles
  FileTree files;
  std::string home = "/Users/tester";
  // Looked up by the path as given, then by its resolved path; no entry means not a bundle.
  std::map<std::string, platform::BundleInfo> bundles;

  // --- Screen capture
  AsyncOutcome<platform::ShareableContent> shareableContentResult;
  // A filter with no entry completes with a platform error.
  std::map<std::uint32_t, ImageOutcome> displayImages;
  std::map<std::uint32_t, ImageOutcome> windowImages;
  std::vector<CaptureRequest> captureRequests;

  // --- Synthetic input
  bool eventSourceUnavailable = false;
  std::set<platform::InputEventType> unpostableEvents;  // posting one of these answers false
  std::optional<platform::Point> pointer = platform::Point{};
  bool mouseEventsMovePointer = true;  // so loops waiting for the pointer to settle end
  bool secureEventInput = false;
  std::vector<PostedEvent> postedEvents;

  // --- Time
  VirtualClock time;

  // --- Calls
  std::vector<std::string> calls;
  // Runs on every call, after it is logged and before it answers, with the desktop locked: it
  // may change the state the call is about to read (a window that closes after a raise, say).
  std::function<void(const std::string& call)> onCall;

  // A pattern with "(" in it is a plain prefix of the call text. Otherwise it names whole calls:
  // "accessibility.copyElement" matches "accessibility.copyElement(AXFocusedWindow)" but not
  // "accessibility.copyElements(AXWindows)", and "accessibility." matches the whole interface.
  bool called(std::string_view pattern) const;
  std::size_t callCount(std::string_view pattern) const;
  std::vector<std::string> callLog() const;
  std::vector<PostedEvent> postedSnapshot() const;

  // The next `times` matching calls throw std::runtime_error, as a platform error would. A call
  // that throws leaves nothing behind but its line in `calls`.
  void failCall(std::string pattern, std::size_t times = always);
  void clearFailures();

  // Calls scripted with Delivery::never are held; release delivers their scripted outcome late.
  std::size_t heldCount() const;
  void releaseHeld();
  // Waits for every completion started on its own thread.
  void joinDeliveries();

  template <class F>
  decltype(auto) locked(F&& f) {
    std::lock_guard guard(mutex_);
    return std::forward<F>(f)();
  }

  static platform::AxElement element(const AxRef& ref);
  // Empty for a null element or one that did not come from a scripted desktop.
  static std::optional<AxRef> refOf(const platform::AxElement& element);

 private:
  class ScriptedAccessibility;
  class ScriptedWindowServer;
  class ScriptedWorkspace;
  class ScriptedFileSystem;
  class ScriptedScreenCapture;
  // Defined in scripted_event_posting.cpp.
  class ScriptedEventPosting;
  class ScriptedEventSource;
  std::unique_ptr<platform::EventPosting> makeEventPosting();
  class ScriptedProcessInfo;
  class ScriptedClock;

  struct FailureRule {
    std::string pattern{};
    std::size_t remaining = always;
  };

  // Logs the call, runs the hook and throws when a failure is scripted. Needs mutex_ held.
  void enter(const std::string& call);
  // As enter(), for a call that leaves a record; the record is there while the hook runs, and
  // gone again when the call fails.
  template <class R>
  void enterRecorded(const std::string& call, std::vector<R>& log, R record);
  // Completes as scripted; called without mutex_ held, so a synchronous completion may call back.
  template <class T>
  void deliver(const AsyncOutcome<T>& outcome, platform::Completion<T> completion);

  // Recursive so that onCall and locked() callers may use the desktop's own functions.
  mutable std::recursive_mutex mutex_;
  std::vector<FailureRule> failures_;
  std::vector<std::function<void()>> held_;
  std::vector<std::jthread> deliveries_;

  std::unique_ptr<ScriptedAccessibility> accessibility_;
  std::unique_ptr<ScriptedWindowServer> windowServer_;
  std::unique_ptr<ScriptedWorkspace> workspace_;
  std::unique_ptr<ScriptedFileSystem> fileSystem_;
  std::unique_ptr<ScriptedScreenCapture> screenCapture_;
  std::unique_ptr<platform::EventPosting> eventPosting_;
  std::unique_ptr<ScriptedProcessInfo> process_;
  std::unique_ptr<ScriptedClock> clock_;
};

}  // namespace velmora::testing

namespace velmora::platform {
// Found by argument lookup, so test failures show the event.
std::ostream& operator<<(std::ostream& out, const InputEvent& event);
}  // namespace velmora::platform
