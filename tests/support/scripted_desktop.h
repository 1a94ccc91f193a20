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
//
// Two ways to set it up: the window model (addApp, addWindow, moveWindow, retitle, minimize,
// closeWindow, ...) keeps the window list, the on-screen list, the Accessibility elements, the
// running applications and the shareable content consistent, as a real desktop does; the raw
// public fields stay for tests that need a state no desktop would show.
#pragma once

#include <array>
#include <atomic>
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
  // From a thread of its own, after `delay` of real time. Until it has fired, timed waits on the
  // virtual clock wait their slices out in real time, so the completion can land in one.
  otherThread,
  // Held until releaseHeld(), as a platform that never answers. Timed waits on the virtual clock
  // pass their slices at once, so the deadline comes without real time passing.
  never,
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

// A frame of one colour, in the seam's BGRX layout.
std::shared_ptr<const platform::Image> makeImage(std::int64_t width, std::int64_t height,
                                                 std::array<std::uint8_t, 3> rgb = {0, 0, 0});

struct Activation {
  std::int32_t pid = 0;
  std::uint32_t windowNumber = 0;
  friend bool operator==(const Activation&, const Activation&) = default;
};

struct LaunchRequest {
  std::string bundlePath{};
  platform::OpenConfiguration configuration{};
};

struct CaptureRequest {
  platform::ContentFilter filter{};
  platform::CaptureConfiguration configuration{};
};

// One sample a scripted stream hands its output.
struct ScriptedSample {
  bool screenFrame = true;
  bool hasImageBuffer = true;
  std::shared_ptr<const platform::Image> image{};  // null: the conversion fails
};

// How a scripted stream behaves; a filter with no script gets a stream that starts and never
// delivers a frame.
struct StreamScript {
  std::exception_ptr addOutputError{};
  std::exception_ptr startError{};
  // Delivered after a successful start: synchronous, in order inside startCapture; otherThread,
  // each from a thread of its own, all released together so they reach the output at once;
  // never, held until releaseHeld().
  std::vector<ScriptedSample> samples{};
  Delivery delivery = Delivery::synchronous;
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
  // Logged as "moment.begin" and "moment.end", so a test sees which reads share a moment; the
  // scripted desktop answers every read afresh either way.
  std::unique_ptr<platform::ObservationMoment> beginObservationMoment() override;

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
  // Windows the on-screen query leaves out (minimized ones); windowIncluding still finds them.
  std::set<std::uint32_t> offScreen;
  bool windowListFails = false;  // both window-list queries answer empty
  std::int64_t modalPanelLevel = 8;
  std::vector<Display> displays;
  std::optional<std::uint32_t> mainDisplay;  // empty: the first of `displays`
  bool displayCountFails = false;
  bool displayListFails = false;

  // --- Workspace
  // runningApplication(pid) answers apps[pid] with its processIdentifier set to pid.
  std::map<std::int32_t, platform::RunningApplication> apps;
  std::optional<std::int32_t> frontmostPid;
  // Activation makes the application frontmost and brings its model windows forward.
  bool activationMakesFrontmost = true;
  std::vector<Activation> activations;
  AsyncOutcome<std::int32_t> launchResult;
  std::vector<LaunchRequest> launches;
  double doubleClickSeconds = 0.5;

  // --- Accessibility
  // A read of an element or attribute that is not here answers empty.
  std::map<AxRef, AxAttributes> elements;
  bool messagingTimeoutFails = false;
  // setBoolAttribute updates a stored element's attribute; a true "AXMain" or "AXFocused" on a
  // window also makes it its application's "AXFocusedWindow" (and the only main one).
  bool boolWritesStick = true;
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
  platform::CapturePath capturePath = platform::CapturePath::screenshot;
  // Screenshot path: a filter with no entry completes with a platform error. Each delivery hands
  // over a fresh copy of the image, since the helper reuses a frame's memory.
  std::map<std::uint32_t, ImageOutcome> displayImages;
  std::map<std::uint32_t, ImageOutcome> windowImages;
  // Stream path.
  std::map<std::uint32_t, StreamScript> displayStreams;
  std::map<std::uint32_t, StreamScript> windowStreams;
  // Both paths: one record per capture asked for. Releases show in `calls` as
  // "screenCapture.releaseScreenshot(display 1)" and "stream.release(window 7)"; the stream's own
  // calls as "stream.addScreenOutput(...)", "stream.startCapture(...)", "stream.stopCapture(...)".
  std::vector<CaptureRequest> captureRequests;

  // --- Synthetic input
  bool eventSourceUnavailable = false;
  std::set<platform::InputEventType> unpostableEvents;  // posting one of these answers false
  std::optional<platform::Point> pointer = platform::Point{};
  bool mouseEventsMovePointer = true;  // so loops waiting for the pointer to settle end
  bool secureEventInput = false;
  std::vector<PostedEvent> postedEvents;
  // Each text announced to an event source before its characters (also logged in `calls` as
  // "eventSource.prepareText").
  std::vector<std::u16string> preparedTexts;

  // --- Time
  VirtualClock time;

  // --- Calls
  std::vector<std::string> calls;
  // Runs on every call, after it is logged and before it answers, with the desktop locked: it
  // may change the state the call is about to read (a window that closes after a raise, say).
  // A hook that throws stands for a platform error escaping the call, which no backend does.
  std::function<void(const std::string& call)> onCall;

  // A pattern with "(" in it is a plain prefix of the call text. Otherwise it names whole calls:
  // "accessibility.copyElement" matches "accessibility.copyElement(AXFocusedWindow)" but not
  // "accessibility.copyElements(AXWindows)", and "accessibility." matches the whole interface.
  bool called(std::string_view pattern) const;
  std::size_t callCount(std::string_view pattern) const;
  std::vector<std::string> callLog() const;
  std::vector<PostedEvent> postedSnapshot() const;

  // The next `times` matching calls fail: a synchronous call answers its empty value (empty
  // optional, null, zero, false) or does nothing, an asynchronous one completes with a platform
  // error. A failed call leaves nothing behind but its line in `calls`. Clock calls never fail.
  void failCall(std::string pattern, std::size_t times = always);
  // As above, for the calls on one Accessibility element only.
  void failCall(const AxRef& element, std::string pattern, std::size_t times = always);
  void clearFailures();

  // --- Window model
  struct WindowSpec {
    std::uint32_t number = 0;
    std::int32_t pid = 0;
    std::string title{};  // the window-server name and the Accessibility title
    platform::Rect bounds{};
    std::int64_t layer = platform::window_layer::normal;
    bool accessible = true;  // has an element in its application's "AXWindows"
  };
  // Registers a running application (its pid is set) and its Accessibility element, with no
  // windows yet. An application added again keeps its windows.
  void addApp(std::int32_t pid, platform::RunningApplication app = {});
  // Opens a window in front of all others and returns its Accessibility element (pid and the id
  // "window <number>"). Its application is added first when missing, named "App <pid>". A window
  // of the same number is closed first.
  AxRef addWindow(const WindowSpec& spec);
  void moveWindow(std::uint32_t number, const platform::Rect& bounds);
  void retitle(std::uint32_t number, const std::string& title);
  // A minimized window leaves the on-screen list and the shareable content; it stays in the
  // window list, marked off screen.
  void minimize(std::uint32_t number, bool minimized = true);
  void closeWindow(std::uint32_t number);
  // To the front of the window list and of its application's "AXWindows".
  void raiseWindow(std::uint32_t number);
  // Makes the window its application's focused and main window (not the application frontmost).
  void focusWindow(std::uint32_t number);
  // The application ends: its windows close and it is no longer running.
  void quitApp(std::int32_t pid);
  static AxRef windowRef(std::int32_t pid, std::uint32_t number);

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
    std::optional<AxRef> element{};  // empty: any element, or a call on none
  };

  // Logs the call, runs the hook, and answers true when a failure is scripted for it: the caller
  // then answers its empty value. Needs mutex_ held.
  [[nodiscard]] bool enter(const std::string& call, const std::optional<AxRef>& element = {});
  // As enter(), for a call that leaves a record; the record is there while the hook runs, and
  // gone again when the call fails.
  template <class R>
  [[nodiscard]] bool enterRecorded(const std::string& call, std::vector<R>& log, R record,
                                   const std::optional<AxRef>& element = {});
  // Window model pieces; need mutex_ held.
  platform::WindowEntry* entryOf(std::uint32_t number);
  void syncShareableWindows();
  void bringForward(const std::vector<std::uint32_t>& numbers);
  void setFocusedWindow(const AxRef& window);
  // Completes as scripted; called without mutex_ held, so a synchronous completion may call back.
  template <class T>
  void deliver(const AsyncOutcome<T>& outcome, platform::Completion<T> completion);

  // Recursive so that onCall and locked() callers may use the desktop's own functions.
  mutable std::recursive_mutex mutex_;
  std::vector<FailureRule> failures_;
  std::vector<std::function<void()>> held_;
  std::vector<std::jthread> deliveries_;
  // Deliveries on their own threads that have not fired yet: the virtual clock then lets a wait
  // slice pass in real time, since a completion is on its way.
  std::atomic<int> pendingDeliveries_{0};

  std::unique_ptr<ScriptedAccessibility> accessibility_;
  std::unique_ptr<ScriptedWindowServer> windowServer_;
  std::unique_ptr<ScriptedWorkspace> workspace_;
  std::unique_ptr<ScriptedFileSystem> fileSystem_;
  // Defined with its class in scripted_screen_capture.cpp.
  static std::unique_ptr<platform::ScreenCapture> newScreenCapture(ScriptedDesktop& desktop);
  std::unique_ptr<platform::ScreenCapture> screenCapture_;
  std::unique_ptr<platform::EventPosting> eventPosting_;
  std::unique_ptr<ScriptedProcessInfo> process_;
  std::unique_ptr<ScriptedClock> clock_;
};

}  // namespace velmora::testing

namespace velmora::platform {
// Found by argument lookup, so test failures show the event.
std::ostream& operator<<(std::ostream& out, const InputEvent& event);
}  // namespace velmora::platform
