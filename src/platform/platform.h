// The one seam between the helper's operations and the desktop they observe and drive.
//
// Each interface below is a short list of the calls the operations make, with the results they
// rely on. A value the platform does not have, or has in an unexpected shape, arrives as an empty
// std::optional; callers decide what that means. Every string that crosses the seam is valid
// UTF-8: a backend repairs what it receives (U+FFFD) before handing it over.
//
// No operation includes a platform header, and no backend knows a wire code: backends speak in
// the terms below, the core turns them into protocol values.
//
// Failure contract: a synchronous call never throws. A call that cannot answer returns its empty
// value (an empty optional, a null element or pointer, zeros), false, or nothing at all for the
// best-effort calls; the callers' fallbacks decide what that means. Only asynchronous calls carry
// errors, through their completion.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <semaphore>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::platform {

// A rectangle in global desktop points, y growing downward, exactly as the platform reports it.
struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct Point {
  double x = 0;
  double y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
  double width = 0;
  double height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// Completion of an asynchronous platform call: a value, or no value and (perhaps) an error.
// It may be called on any thread, before the starting call returns, and more than once.
template <class T>
using Completion = std::function<void(std::optional<T> value, std::exception_ptr error)>;

// ---------------------------------------------------------------------------------------------
// Accessibility service

// An opaque reference to an application or a user-interface element. Two references are the
// same element when the backend says so.
class AxElement {
 public:
  class Handle {
   public:
    virtual ~Handle() = default;
    virtual bool sameAs(const Handle& other) const = 0;
  };

  AxElement() = default;
  explicit AxElement(std::shared_ptr<const Handle> handle) : handle_(std::move(handle)) {}

  const Handle* handle() const { return handle_.get(); }
  explicit operator bool() const { return handle_ != nullptr; }

  friend bool operator==(const AxElement& a, const AxElement& b) {
    if (!a.handle_ || !b.handle_) return a.handle_ == b.handle_;
    return a.handle_->sameAs(*b.handle_);
  }

 private:
  std::shared_ptr<const Handle> handle_;
};

// Attribute reads are typed: a failed read, and a value of another type, are both empty.
// Attribute and action names are the service's own ("AXTitle", "AXRaise", ...).
class Accessibility {
 public:
  virtual ~Accessibility() = default;

  // True when the helper may read and drive other applications; never prompts.
  virtual bool isProcessTrusted() = 0;
  virtual AxElement createApplication(std::int32_t pid) = 0;
  // True when the timeout was set (status 0).
  virtual bool setMessagingTimeout(const AxElement& element, double seconds) = 0;

  virtual std::optional<std::string> copyString(const AxElement& element,
                                                std::string_view attribute) = 0;
  virtual std::optional<bool> copyBool(const AxElement& element, std::string_view attribute) = 0;
  virtual std::optional<AxElement> copyElement(const AxElement& element,
                                               std::string_view attribute) = 0;
  virtual std::optional<std::vector<AxElement>> copyElements(const AxElement& element,
                                                             std::string_view attribute) = 0;
  virtual std::optional<Point> copyPoint(const AxElement& element, std::string_view attribute) = 0;
  virtual std::optional<Size> copySize(const AxElement& element, std::string_view attribute) = 0;

  // Best effort; the outcome is not reported.
  virtual void performAction(const AxElement& element, std::string_view action) = 0;
  virtual void setBoolAttribute(const AxElement& element, std::string_view attribute,
                                bool value) = 0;
};

// ---------------------------------------------------------------------------------------------
// Window server

// Window layers are numbers on the scale of the macOS window levels, so every backend maps its
// stacking onto the same meaning. A backend whose system has no levels picks the nearest row.
namespace window_layer {
inline constexpr std::int64_t normal = 0;          // ordinary application windows
inline constexpr std::int64_t floating = 3;        // utility palettes kept above documents
inline constexpr std::int64_t modalPanel = 8;      // modal dialogs and panels
inline constexpr std::int64_t dock = 20;           // docks and panels along a screen edge
inline constexpr std::int64_t mainMenu = 24;       // the menu bar
inline constexpr std::int64_t status = 25;         // status items and notification areas
inline constexpr std::int64_t popUpMenu = 101;     // open menus, tooltips, combo-box lists
inline constexpr std::int64_t screenSaver = 1000;  // screen savers and lock screens
// Any negative layer is a desktop element (the desktop picture, desktop icons).
}  // namespace window_layer

// One entry of the window list. Each value is empty when missing or of the wrong type.
struct WindowEntry {
  std::optional<std::uint32_t> number{};
  std::optional<std::int32_t> ownerPid{};
  std::optional<std::string> ownerName{};
  std::optional<std::string> name{};
  std::optional<std::int64_t> layer{};  // a window_layer value; 0 is the normal application layer
  std::optional<bool> isOnscreen{};
  std::optional<Rect> bounds{};
  friend bool operator==(const WindowEntry&, const WindowEntry&) = default;
};

// The current login session, as far as the platform can tell. A value of the wrong type is empty.
struct SessionDictionary {
  std::optional<std::int64_t> userId{};
  std::optional<bool> onConsole{};
};

class WindowServer {
 public:
  virtual ~WindowServer() = default;

  // All on-screen windows, desktop elements excluded, front to back; empty optional on failure.
  virtual std::optional<std::vector<WindowEntry>> onScreenWindows() = 0;
  // The list for one window: its own entry first, empty when the window is gone.
  virtual std::optional<std::vector<WindowEntry>> windowIncluding(std::uint32_t number) = 0;
  // The window level of modal panels; layers above it are system overlays.
  virtual std::int64_t modalPanelWindowLevel() = 0;

  // Number of active displays; empty on failure.
  virtual std::optional<std::uint32_t> activeDisplayCount() = 0;
  // Up to maxDisplays active display ids, as reported; empty on failure.
  virtual std::optional<std::vector<std::uint32_t>> activeDisplayList(
      std::uint32_t maxDisplays) = 0;
  virtual std::uint32_t mainDisplayId() = 0;
  virtual Rect displayBounds(std::uint32_t displayId) = 0;
  virtual std::uint64_t displayPixelsWide(std::uint32_t displayId) = 0;
  virtual std::uint64_t displayPixelsHigh(std::uint32_t displayId) = 0;

  // The login session the helper runs in; empty when the process has no such session.
  virtual std::optional<SessionDictionary> currentSessionDictionary() = 0;
  // True when screen capture is permitted; never prompts.
  virtual bool preflightScreenCaptureAccess() = 0;
};

// ---------------------------------------------------------------------------------------------
// Workspace

// A running application, as seen at the moment of the lookup.
struct RunningApplication {
  std::int32_t processIdentifier = 0;
  std::optional<std::string> bundleIdentifier{};
  std::optional<std::string> localizedName{};
  // Seconds since 1970. Never changes for one process while the helper runs, so a process start
  // marker taken from it stays the same from one observation to the next.
  //   macOS: NSRunningApplication launchDate.
  //   X11: the process's start time since boot (/proc/<pid>/stat) plus the boot time, which the
  //   backend reads once per helper process, so a wall-clock step moves no marker.
  std::optional<double> launchDate{};
  bool isTerminated = false;
  std::int64_t activationPolicy = 0;  // 0: an ordinary application with windows
  // The backend knows it as a login, authentication or lock-screen program (a polkit agent, a
  // password prompter, a screen locker, a greeter). Treated like a protected bundle identifier,
  // for desktops whose processes carry no bundle identifier.
  //   macOS: always false (the bundle identifiers already say it).
  //   X11: classified by the process's executable name.
  bool classifiedProtected = false;
  // The process that started this one, as the system tells it now: once a parent has ended, its
  // children are given to another process. Empty when the system does not say.
  //   macOS: not read (applications are started by launchd, and an application's own helper
  //   processes carry its bundle identifier).
  //   X11: the parent pid of /proc/<pid>/stat.
  std::optional<std::int32_t> parentProcessIdentifier{};
  // The program file the process runs; empty when it cannot be read (another user's process).
  //   macOS: NSRunningApplication executableURL.
  //   X11: /proc/<pid>/exe as the kernel names it (" (deleted)" once the file is gone).
  std::optional<std::string> executablePath{};
};

struct OpenConfiguration {
  bool activates = true;
  bool promptsUserIfNeeded = false;
  bool addsToRecentItems = false;
  // Variables added to the inherited environment of the launched process.
  std::map<std::string, std::string> environment{};
  // Set for an application that is a program with a command line of its own rather than a
  // bundle (a desktop entry): the program's absolute path, its argument vector (argv[0] first)
  // and, when set, the folder it starts in. The path passed beside it then only names the entry.
  std::optional<std::string> program{};
  std::vector<std::string> arguments{};
  std::optional<std::string> workingDirectory{};
};

class Workspace {
 public:
  virtual ~Workspace() = default;

  virtual std::optional<std::int32_t> frontmostApplicationPid() = 0;
  // The process as a running application; empty when the system knows no such process.
  //   macOS: NSRunningApplication runningApplicationWithProcessIdentifier:.
  //   X11: /proc/<pid> (a zombie, or a process gone while read, is terminated); the bundle
  //   identifier of the ".app" bundle its executable lies in.
  virtual std::optional<RunningApplication> runningApplication(std::int32_t pid) = 0;
  // Bring the application forward, ignoring other applications, with windowNumber (a window
  // server number of that process) as the window meant; best effort.
  //   macOS: activateWithOptions: ignoring other apps; the window number is not used.
  //   X11: _NET_ACTIVE_WINDOW for that window, as a window manager activates windows, not apps.
  virtual void activateIgnoringOtherApps(std::int32_t pid, std::uint32_t windowNumber) = 0;
  // Start the application bundle at bundlePath; the completion gets the new process id once the
  // program runs, or an error when it cannot be started.
  //   macOS: NSWorkspace openApplicationAtURL:configuration:completionHandler:.
  //   X11: the bundle's executable (or the configuration's program with its arguments and
  //   working directory), spawned without a shell in a session of its own, standard streams on
  //   /dev/null, default signal handling, no other descriptor; completes once exec has
  //   succeeded (an exec failure is the error).
  virtual void openApplication(const std::string& bundlePath,
                               const OpenConfiguration& configuration,
                               Completion<std::int32_t> completion) = 0;
  // The user's double-click time, in seconds.
  //   macOS: NSEvent.doubleClickInterval.
  //   X11: "Net/DoubleClickTime" of the XSETTINGS manager, read at each call; else 0.4 s.
  virtual double doubleClickInterval() = 0;
};

// ---------------------------------------------------------------------------------------------
// Files and application bundles

enum class FileType { regular, directory, symbolicLink, other };

// A bundle's information dictionary: key to text value. A key whose value is not text maps to an
// empty optional, so "absent" and "of another type" stay apart.
using InfoDictionary = std::map<std::string, std::optional<std::string>>;

struct BundleInfo {
  std::optional<InfoDictionary> infoDictionary{};
  std::optional<InfoDictionary>
      localizedInfoDictionary{};                // the user's language, when there is one
  std::optional<std::string> executablePath{};  // the bundle's main executable
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // The item's type without following a final symbolic link; empty when it cannot be read.
  virtual std::optional<FileType> itemTypeNoFollow(const std::string& path) = 0;
  // The path with every symbolic link resolved; empty when it cannot be resolved.
  virtual std::optional<std::string> resolvingSymlinks(const std::string& path) = 0;
  // A regular file the user may run, following links; a folder (searchable) is not one.
  //   macOS: NSFileManager isExecutableFileAtPath: and a regular file type.
  //   X11: stat (regular) and faccessat(X_OK, AT_EACCESS).
  virtual bool isExecutableFile(const std::string& path) = 0;
  // Whether the item exists and is a directory, following symbolic links.
  virtual bool isDirectoryFollowingLinks(const std::string& path) = 0;
  // Entry names of a folder, hidden ones included; empty optional when it cannot be listed.
  virtual std::optional<std::vector<std::string>> contentsOfDirectory(const std::string& path) = 0;
  virtual std::string homeDirectory() = 0;
  // Opens an application bundle folder; empty when it is not one.
  //   macOS: NSBundle initWithPath:, infoDictionary, localizedInfoDictionary, executableURL.
  //   X11: Contents/Info.plist (XML or binary), Contents/Resources/<language>.lproj/
  //   InfoPlist.strings for the language of LANGUAGE, LC_ALL, LC_MESSAGES or LANG (then en,
  //   English, Base), Contents/MacOS/<CFBundleExecutable> when that names one file.
  virtual std::optional<BundleInfo> openBundle(const std::string& path) = 0;
  // The contents of a regular file of at most maxBytes, not reached through a final link; empty
  // when it cannot be read or is larger.
  //   macOS: not needed (bundles are read through openBundle).
  //   X11: open with O_NOFOLLOW, fstat, read.
  virtual std::optional<std::string> readSmallFile(const std::string& /*path*/,
                                                   std::size_t /*maxBytes*/) {
    return std::nullopt;
  }
};

// ---------------------------------------------------------------------------------------------
// Screen capture

struct ShareableWindow {
  std::uint32_t windowId = 0;
  std::optional<std::int32_t> owningPid{};
};

struct ShareableContent {
  std::vector<std::uint32_t> displays{};
  std::vector<ShareableWindow> windows{};  // on-screen, desktop windows excluded
};

// What one capture selects: a whole display (no window excluded) or one window alone.
struct ContentFilter {
  enum class Kind { display, window };
  Kind kind = Kind::display;
  std::uint32_t id = 0;
  friend bool operator==(const ContentFilter&, const ContentFilter&) = default;
};

// A frame interval as a rational number of seconds: value / timescale.
struct FrameInterval {
  std::int64_t value = 0;
  std::int32_t timescale = 0;
  friend bool operator==(const FrameInterval&, const FrameInterval&) = default;
};

// How one capture is taken. The stream-only members stay empty on the screenshot path.
struct CaptureConfiguration {
  std::int64_t width = 0;   // pixels wanted
  std::int64_t height = 0;  // pixels wanted
  bool showsCursor = false;
  bool capturesAudio = false;
  // Set only on the screenshot path, for a window whose shadow is not wanted.
  bool ignoreShadowsSingleWindow = false;
  std::optional<FrameInterval> minimumFrameInterval{};  // stream path: at most this frame rate
  std::optional<std::int32_t> queueDepth{};             // stream path: frames buffered
  friend bool operator==(const CaptureConfiguration&, const CaptureConfiguration&) = default;
};

// A captured frame. Pixels are 4 bytes each, in memory order blue, green, red, then one byte that
// is ignored (an opaque frame: BGRX, or BGRA read as opaque); rows top to bottom, each row
// starting bytesPerRow (at least 4 * width) bytes after the previous one. This is the layout X11
// ZPixmaps of depth 24 and 32 and macOS 32BGRA buffers have, so neither side converts pixels.
// A frame handed to the helper is the helper's alone: the backend keeps no reference and never
// writes it again, so the encoder may reuse its memory in place.
struct Image {
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::int64_t bytesPerRow = 0;
  std::vector<std::uint8_t> pixels{};  // at least bytesPerRow * height bytes
};

// How a backend takes one frame.
enum class CapturePath {
  screenshot,  // one call that delivers one image
  stream,      // a short-lived stream whose first usable frame is taken
};

// A capture in progress. Releasing it ends the capture: the backend stops what it is doing (a
// pending screenshot, a running stream), takes no further frame and lets go of the completion
// (which holds the helper's result box, and through it the frame). A completion already on its
// way may still arrive, and is ignored by the helper. Released on the worker thread, promptly:
// a release never waits for a grab to finish.
class CaptureHandle {
 public:
  virtual ~CaptureHandle() = default;
};

// One sample buffer as a stream delivers it.
class StreamSample {
 public:
  virtual ~StreamSample() = default;
  // True for a screen frame (SCStreamOutputTypeScreen); audio and other samples are false.
  virtual bool isScreenFrame() const = 0;
  // False when the sample carries no image buffer (a status-only sample).
  virtual bool hasImageBuffer() const = 0;
  // The whole frame as an image; null when it cannot be converted.
  //   macOS: CIImage initWithCVImageBuffer:, a fresh CIContext, createCGImage:fromRect: of its
  //   extent, drawn into a 32BGRA bitmap.
  //   X11: the frame's pixels copied out of the shared-memory segment.
  virtual std::shared_ptr<Image> convert() = 0;
};

// Called for every sample of a stream, on the stream's own serial queue (two calls may still
// run back to back, or at once, from different threads); it must return promptly. A backend
// keeps its own copy of the output while it calls it.
using StreamOutput = std::function<void(StreamSample& sample)>;

// A stream made for one capture. Releasing it stops it if it is running (the stop is not waited
// for) and drops its output: no new sample reaches the output, though one already being handed
// over may finish after the release returns (the output keeps alive what it uses).
//   macOS: SCStream; the release calls stopCaptureWithCompletionHandler: when started.
//   X11: a grab thread over MIT-SHM (displays) or a Composite pixmap (windows); the release
//   tells the thread to stop and detaches from it.
class CaptureStream : public CaptureHandle {
 public:
  // Adds the one screen output, delivered on a new serial queue ("velmora.desktop.scstream").
  // Empty on success, otherwise the platform's error.
  //   macOS: addStreamOutput:type:SCStreamOutputTypeScreen sampleHandlerQueue:error:.
  //   X11: keeps the output for the grab thread; never fails.
  virtual std::exception_ptr addScreenOutput(StreamOutput output) = 0;
  // Starts the stream; the completion gets an error, or null when the stream started.
  //   macOS: startCaptureWithCompletionHandler:.
  //   X11: starts the grab thread, which grabs at most once per minimumFrameInterval.
  virtual void startCapture(std::function<void(std::exception_ptr error)> completion) = 0;
  // Asks the stream to stop, without waiting; best effort.
  //   macOS: stopCaptureWithCompletionHandler: with a handler that ignores its argument.
  //   X11: tells the grab thread to stop.
  virtual void stopCapture() = 0;
};

class ScreenCapture {
 public:
  virtual ~ScreenCapture() = default;

  // The current displays and on-screen windows, desktop windows excluded.
  //   macOS: SCShareableContent getShareableContentExcludingDesktopWindows:YES
  //   onScreenWindowsOnly:YES completionHandler:.
  //   X11: RandR monitors and the mapped client windows of the stacking list, each with its
  //   X-Resource owner pid; completes before returning.
  virtual void shareableContent(Completion<ShareableContent> completion) = 0;

  // Which of the two paths below this backend serves; the other is never called.
  //   macOS: screenshot from macOS 14.0, stream before.
  //   X11: screenshot.
  virtual CapturePath capturePath() = 0;

  // Screenshot path: one image of the filter at the configured size, through the completion.
  // Null when the capture cannot be started at all; the completion is then never called.
  //   macOS: SCScreenshotManager captureImageWithFilter:configuration:completionHandler:, the
  //   CGImage drawn into a 32BGRA bitmap; the handle only drops the completion (the call cannot
  //   be stopped).
  //   X11: a grab (MIT-SHM GetImage of the display's area, or of the window's Composite pixmap)
  //   on a thread of its own, scaled to the size when it differs; releasing the handle makes the
  //   thread skip any step not yet begun and drop its result.
  virtual std::unique_ptr<CaptureHandle> captureScreenshot(
      const ContentFilter& filter, const CaptureConfiguration& configuration,
      Completion<std::shared_ptr<Image>> completion) = 0;

  // Stream path: a stream for the filter, not started; null when none can be made.
  //   macOS: SCStream initWithFilter:configuration:delegate:nil.
  //   X11: a grab-thread stream (see CaptureStream).
  virtual std::unique_ptr<CaptureStream> createStream(
      const ContentFilter& filter, const CaptureConfiguration& configuration) = 0;
};

// ---------------------------------------------------------------------------------------------
// Synthetic input

// What one synthetic event does. The pointer, key and scroll types carry Quartz's event type
// numbers; typedText is no Quartz type: it types one user-perceived character as a whole.
enum class InputEventType : std::uint32_t {
  leftMouseDown = 1,
  leftMouseUp = 2,
  rightMouseDown = 3,
  rightMouseUp = 4,
  mouseMoved = 5,
  leftMouseDragged = 6,
  rightMouseDragged = 7,
  keyDown = 10,
  keyUp = 11,
  scrollWheel = 22,
  otherMouseDown = 25,
  otherMouseUp = 26,
  otherMouseDragged = 27,
  typedText = 0x10000,
};

enum class MouseButton : std::uint32_t { left = 0, right = 1, center = 2 };

// Modifier flags carried by an event.
namespace event_flags {
inline constexpr std::uint64_t shift = 0x20000;
inline constexpr std::uint64_t control = 0x40000;
inline constexpr std::uint64_t alternate = 0x80000;
inline constexpr std::uint64_t command = 0x100000;
}  // namespace event_flags

// One event to post, complete: the core decides every field, a backend only translates it.
// Fields that do not apply to the type keep their defaults.
struct InputEvent {
  InputEventType type = InputEventType::mouseMoved;
  // Pointer events: where, in global desktop points, and which button (moved: left, unused).
  Point location{};
  MouseButton button = MouseButton::left;
  // Presses and releases: 1 for a single click, 2 from the second press of a double click on.
  std::int64_t clickState = 0;
  // The modifiers the event carries (event_flags); the core keeps them from the held keys.
  std::uint64_t flags = 0;
  // Key events: the key's name ("a", "shift", "arrow_left", ...) and its macOS virtual key code.
  std::string keyName{};
  std::uint16_t virtualKey = 0;
  // typedText: the UTF-16 code units of one grapheme cluster.
  std::u16string text{};
  // scrollWheel, in pixels: y vertical, x horizontal, signs as the host sent them.
  std::int32_t scrollY = 0;
  std::int32_t scrollX = 0;
  friend bool operator==(const InputEvent&, const InputEvent&) = default;
};

// A private event source; every event of one request is posted through it.
class EventSource {
 public:
  virtual ~EventSource() = default;
  // Makes the event and posts it to the system's event stream, at the level of the hardware.
  // False when it cannot be made or posted.
  //   macOS: CGEventCreateMouseEvent(source, type, location, button),
  //     CGEventCreateScrollWheelEvent2(source, kCGScrollEventUnitPixel, 2, scrollY, scrollX, 0) or
  //     CGEventCreateKeyboardEvent(source, virtualKey, type == keyDown); kCGMouseEventClickState
  //     set to clickState on presses and releases, CGEventSetFlags(flags), CGEventPost to
  //     kCGHIDEventTap. typedText: a key-down and a key-up of virtual key 0, each given the text
  //     with CGEventKeyboardSetUnicodeString and the flags, both posted, the down first.
  //   X11: XTest. Motion with XTestFakeMotionEvent (a drag is motion with the button down);
  //     buttons 1, 3, 2 for left, right, center, clickState left to the receiving client's own
  //     counting; keyName to a keycode of the current layout through xkbcommon (keysym lookup),
  //     flags not sent (the modifier keys are pressed as their own events); typedText: one key
  //     per code point, through a key (with Shift/AltGr) of the current layout that types it,
  //     else a spare keycode given its keysym, undone once idle; scroll as wheel buttons 4/5
  //     (y) and 6/7 (x), one click per 120 pixels, positive y as 4 (up), positive x as 6
  //     (left), the remainder carried within the request.
  virtual bool post(const InputEvent& event) = 0;
  // Told the whole text before its characters are posted one by one (each behind its own
  // checks); posts nothing. A source may get ready for all of them at once.
  //   macOS: nothing to do (each character carries its own Unicode string).
  //   X11: the characters the current layout lacks are given spare keycodes in one keymap
  //     change, instead of one change (and one keymap re-read by every client) per character.
  virtual void prepareText(std::u16string_view /*units*/) {}
};

class EventPosting {
 public:
  virtual ~EventPosting() = default;
  // Null when no event source can be had.
  //   macOS: CGEventSourceCreate(kCGEventSourceStatePrivate).
  //   X11: a connection to the display with the XTEST extension present.
  virtual std::unique_ptr<EventSource> createEventSource() = 0;
  // The pointer's location in global desktop points; empty when it cannot be read.
  //   macOS: CGEventGetLocation of CGEventCreate(NULL).
  //   X11: QueryPointer on the root window (same-screen answers only).
  virtual std::optional<Point> pointerLocation() = 0;
  // True while some process keeps keyboard input to itself (a password prompt, for instance).
  //   macOS: IsSecureEventInputEnabled.
  //   X11: true while the screen saver is on, while the focus is in a protected program's
  //     window, or while a protected program has a mapped window and another client holds an
  //     active keyboard grab (a GrabKeyboard of our own on an unmapped window fails with
  //     AlreadyGrabbed, grabbing nothing); an ordinary pop-up menu's grab alone is not.
  virtual bool isSecureEventInputEnabled() = 0;
};

// ---------------------------------------------------------------------------------------------
// The helper's own process, and time

class ProcessInfo {
 public:
  virtual ~ProcessInfo() = default;
  virtual std::uint32_t effectiveUserId() = 0;
  virtual std::int32_t parentProcessId() = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Seconds since boot on a monotonic clock that ignores wall-clock changes.
  virtual double systemUptime() = 0;
  // Pauses the calling thread for the duration on this clock.
  //   macOS: usleep. X11: std::this_thread::sleep_for.
  virtual void sleepFor(std::chrono::microseconds duration) = 0;
  // Takes the semaphore, waiting at most `slice` on this clock; true when it was taken. Timed
  // waits go through here, so a virtual clock can let a slice pass without real time passing.
  //   macOS: dispatch_semaphore_wait with a timeout. X11: try_acquire_for on a steady clock.
  virtual bool waitFor(std::counting_semaphore<>& semaphore, std::chrono::microseconds slice) = 0;
};

// ---------------------------------------------------------------------------------------------

// Reads that belong together: the checks made before one input event or one typed character,
// one window listing. While the object lives, a backend may answer a read it has already answered
// within it (the active window, the login session, a process's facts) from that first answer
// instead of asking the system again, so the checks see one moment of the desktop, as a single
// look would. Nothing is posted or waited for inside a moment; it lives for one thread's reads.
class ObservationMoment {
 public:
  virtual ~ObservationMoment() = default;
};

// ---------------------------------------------------------------------------------------------

// The request the calling thread runs, as far as a backend's waits need to know it. The helper
// opens one around each request on the thread that runs it; a backend that waits on its system
// (a display server's reply, say) looks at requestCanceled() between short slices and gives up
// once it is true, so that a cancel ends the running request within a slice. Backends that never
// wait ignore it. Scopes nest; the innermost one counts.
class RequestScope {
 public:
  explicit RequestScope(std::function<bool()> canceled)
      : canceled_(std::move(canceled)), outer_(current()) {
    current() = this;
  }
  ~RequestScope() { current() = outer_; }
  RequestScope(const RequestScope&) = delete;
  RequestScope& operator=(const RequestScope&) = delete;

  // True when the request running on the calling thread has been cancelled; false on a thread
  // that runs none.
  static bool requestCanceled() {
    const RequestScope* scope = current();
    return scope != nullptr && scope->canceled_ && scope->canceled_();
  }

 private:
  static RequestScope*& current() {
    thread_local RequestScope* scope = nullptr;
    return scope;
  }
  std::function<bool()> canceled_;
  RequestScope* outer_;
};

// ---------------------------------------------------------------------------------------------

// Everything a backend provides. The references stay valid for the platform's lifetime and may be
// used from the worker thread and from callback threads.
class Platform {
 public:
  virtual ~Platform() = default;
  virtual Accessibility& accessibility() = 0;
  virtual WindowServer& windowServer() = 0;
  virtual Workspace& workspace() = 0;
  virtual FileSystem& fileSystem() = 0;
  virtual ScreenCapture& screenCapture() = 0;
  virtual EventPosting& eventPosting() = 0;
  virtual ProcessInfo& process() = 0;
  virtual Clock& clock() = 0;
  // Null when the backend asks afresh for every read anyway.
  virtual std::unique_ptr<ObservationMoment> beginObservationMoment() { return nullptr; }
  // The reads of one identity: the login session, then the two permission answers. While the
  // object lives, a backend may check everything those answers rest on in one go, at the first of
  // them, and answer the others from that check. Null when there is nothing to share, and inside
  // an observation moment (whose own rules then apply).
  //   macOS: null (each answer is one call of its own).
  //   X11: one zero-timeout poll for both the X server's hang-up and a change of the login state.
  virtual std::unique_ptr<ObservationMoment> beginIdentityLook() { return nullptr; }
  // The helper is about to answer requests (not for the self-check). A backend may set the
  // desktop up for the whole service here; it gives back what it changed when it is destroyed.
  //   X11: turns the desktop's accessibility switch on while it is off (accessibility_switch.h),
  //   and has the C library map large blocks on their own (heap_release.h).
  virtual void serviceBegins() {}
  // Every request so far is answered and none waits: a backend gives back what it keeps between
  // requests to be quick (the next request builds it again). Called on the worker thread, so no
  // operation runs meanwhile; it must not wait on the system.
  //   macOS: nothing.
  //   X11: the capture's shared-memory segment, and the free pages of the C library's heaps.
  virtual void serviceIdle() {}
};

}  // namespace velmora::platform
