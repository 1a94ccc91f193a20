// Capture and input on the X server: the capture and event-posting adapters, each built over a
// connection of their own (so no event they wait for is read off the window walk's connection)
// and fed from the window walk, the RandR monitors and the protected-program classification.
//
// A lost server makes the calls fail cleanly; the next call connects afresh (within the bound,
// see bounded_open.h) and builds new adapters. Work still running on the old ones (a grab thread, a
// request's event source) keeps them, and their connection, alive until it ends.
#pragma once

#include <xcb/xcb.h>

#include <memory>
#include <mutex>
#include <string>

#include "platform/platform.h"
#include "platform/x11/capture/screen_capture.h"
#include "platform/x11/connection/bounded_open.h"
#include "platform/x11/input/event_posting.h"

namespace velmora::platform::x11 {

class X11Desktop;

// One connection and the adapters built over it.
struct IoSession {
  static std::shared_ptr<IoSession> open(const std::string& displayName, X11Desktop& desktop);
  ~IoSession();
  IoSession(const IoSession&) = delete;
  IoSession& operator=(const IoSession&) = delete;
  bool failed() const { return xcb_connection_has_error(connection) != 0; }

  xcb_connection_t* connection = nullptr;
  int screenNumber = 0;
  // Declared after the connection: destroyed before it is closed.
  std::unique_ptr<velmora::x11::X11ScreenCapture> capture;
  std::unique_ptr<velmora::x11::X11EventPosting> posting;

 private:
  IoSession() = default;
};

class X11IoLink {
 public:
  X11IoLink(std::string displayName, X11Desktop& desktop)
      : desktop_(desktop), opener_([name = std::move(displayName), &desktop] {
          return IoSession::open(name, desktop);
        }) {}
  // The live session, connecting when there is none or the last one failed; null when no server
  // answers now.
  std::shared_ptr<IoSession> session();
  // The session there is, without connecting; null when there is none.
  std::shared_ptr<IoSession> existingSession();
  X11Desktop& desktop() { return desktop_; }

 private:
  X11Desktop& desktop_;
  std::mutex lock_;
  BoundedOpen<IoSession> opener_;
  std::shared_ptr<IoSession> current_;
};

class X11Capture final : public ScreenCapture {
 public:
  explicit X11Capture(X11IoLink& link) : link_(link) {}
  void shareableContent(Completion<ShareableContent> completion) override;
  CapturePath capturePath() override { return CapturePath::screenshot; }
  std::unique_ptr<CaptureHandle> captureScreenshot(
      const ContentFilter& filter, const CaptureConfiguration& configuration,
      Completion<std::shared_ptr<Image>> completion) override;
  // Never called: this backend serves the screenshot path.
  std::unique_ptr<CaptureStream> createStream(const ContentFilter&,
                                              const CaptureConfiguration&) override {
    return nullptr;
  }
  // What the last capture kept for the next one, given back while no request runs.
  void releaseIdle();

 private:
  X11IoLink& link_;
};

class X11Input final : public EventPosting {
 public:
  explicit X11Input(X11IoLink& link) : link_(link) {}
  std::unique_ptr<EventSource> createEventSource() override;
  std::optional<Point> pointerLocation() override;
  bool isSecureEventInputEnabled() override;

 private:
  X11IoLink& link_;
};

}  // namespace velmora::platform::x11
