// What the helper sees on a machine without a reachable display: nothing granted, nothing
// listed, nothing to capture and no way to post events. The helper still starts and answers.
#pragma once

#include "platform/linux/posix_file_system.h"
#include "platform/linux/process_facts.h"
#include "platform/platform.h"

namespace velmora::platform::headless {

class HeadlessAccessibility final : public Accessibility {
 public:
  bool isProcessTrusted() override { return false; }
  AxElement createApplication(std::int32_t) override { return {}; }
  bool setMessagingTimeout(const AxElement&, double) override { return false; }
  std::optional<std::string> copyString(const AxElement&, std::string_view) override { return {}; }
  std::optional<bool> copyBool(const AxElement&, std::string_view) override { return {}; }
  std::optional<AxElement> copyElement(const AxElement&, std::string_view) override { return {}; }
  std::optional<std::vector<AxElement>> copyElements(const AxElement&, std::string_view) override {
    return {};
  }
  std::optional<Point> copyPoint(const AxElement&, std::string_view) override { return {}; }
  std::optional<Size> copySize(const AxElement&, std::string_view) override { return {}; }
  void performAction(const AxElement&, std::string_view) override {}
  void setBoolAttribute(const AxElement&, std::string_view, bool) override {}
};

class HeadlessWindowServer final : public WindowServer {
 public:
  std::optional<std::vector<WindowEntry>> onScreenWindows() override {
    return std::vector<WindowEntry>{};
  }
  std::optional<std::vector<WindowEntry>> windowIncluding(std::uint32_t) override {
    return std::vector<WindowEntry>{};
  }
  std::int64_t modalPanelWindowLevel() override { return 8; }
  std::optional<std::uint32_t> activeDisplayCount() override { return 0; }
  std::optional<std::vector<std::uint32_t>> activeDisplayList(std::uint32_t) override {
    return std::vector<std::uint32_t>{};
  }
  std::uint32_t mainDisplayId() override { return 0; }
  Rect displayBounds(std::uint32_t) override { return {}; }
  std::uint64_t displayPixelsWide(std::uint32_t) override { return 0; }
  std::uint64_t displayPixelsHigh(std::uint32_t) override { return 0; }
  std::optional<SessionDictionary> currentSessionDictionary() override;
  bool preflightScreenCaptureAccess() override { return false; }
};

class HeadlessWorkspace final : public Workspace {
 public:
  std::optional<std::int32_t> frontmostApplicationPid() override { return {}; }
  // Processes are there with or without a display.
  std::optional<RunningApplication> runningApplication(std::int32_t pid) override;
  void activateIgnoringOtherApps(std::int32_t, std::uint32_t) override {}
  // Refused: an application started here would have no display to show its windows on.
  void openApplication(const std::string&, const OpenConfiguration&,
                       Completion<std::int32_t> completion) override;
  double doubleClickInterval() override { return 0.5; }
};

class HeadlessScreenCapture final : public ScreenCapture {
 public:
  void shareableContent(Completion<ShareableContent> completion) override;
  void captureImage(const ContentFilter&, const CaptureConfiguration&,
                    Completion<std::shared_ptr<const Image>> completion) override;
};

class HeadlessEventPosting final : public EventPosting {
 public:
  std::unique_ptr<EventSource> createEventSource() override { return nullptr; }
  std::optional<Point> pointerLocation() override { return {}; }
  bool isSecureEventInputEnabled() override { return false; }
};

class HeadlessPlatform final : public Platform {
 public:
  Accessibility& accessibility() override { return accessibility_; }
  WindowServer& windowServer() override { return windowServer_; }
  Workspace& workspace() override { return workspace_; }
  FileSystem& fileSystem() override { return fileSystem_; }
  ScreenCapture& screenCapture() override { return screenCapture_; }
  EventPosting& eventPosting() override { return eventPosting_; }
  ProcessInfo& process() override { return process_; }
  Clock& clock() override { return clock_; }

 private:
  HeadlessAccessibility accessibility_;
  HeadlessWindowServer windowServer_;
  HeadlessWorkspace workspace_;
  linux_os::PosixFileSystem fileSystem_;
  HeadlessScreenCapture screenCapture_;
  HeadlessEventPosting eventPosting_;
  linux_os::LinuxProcessInfo process_;
  linux_os::MonotonicClock clock_;
};

}  // namespace velmora::platform::headless
