// The seam's services on macOS, one class per interface, each a thin translation of the seam's
// calls into the system's. Included by the backend's own .mm files only.
#pragma once

#include <memory>

#include "platform/platform.h"

namespace velmora::platform::macos {

class MacAccessibility final : public Accessibility {
 public:
  bool isProcessTrusted() override;
  AxElement createApplication(std::int32_t pid) override;
  bool setMessagingTimeout(const AxElement& element, double seconds) override;
  std::optional<std::string> copyString(const AxElement& element,
                                        std::string_view attribute) override;
  std::optional<bool> copyBool(const AxElement& element, std::string_view attribute) override;
  std::optional<AxElement> copyElement(const AxElement& element,
                                       std::string_view attribute) override;
  std::optional<std::vector<AxElement>> copyElements(const AxElement& element,
                                                     std::string_view attribute) override;
  std::optional<Point> copyPoint(const AxElement& element, std::string_view attribute) override;
  std::optional<Size> copySize(const AxElement& element, std::string_view attribute) override;
  void performAction(const AxElement& element, std::string_view action) override;
  void setBoolAttribute(const AxElement& element, std::string_view attribute, bool value) override;
};

class MacWindowServer final : public WindowServer {
 public:
  std::optional<std::vector<WindowEntry>> onScreenWindows() override;
  std::optional<std::vector<WindowEntry>> windowIncluding(std::uint32_t number) override;
  std::int64_t modalPanelWindowLevel() override;
  std::optional<std::uint32_t> activeDisplayCount() override;
  std::optional<std::vector<std::uint32_t>> activeDisplayList(std::uint32_t maxDisplays) override;
  std::uint32_t mainDisplayId() override;
  Rect displayBounds(std::uint32_t displayId) override;
  std::uint64_t displayPixelsWide(std::uint32_t displayId) override;
  std::uint64_t displayPixelsHigh(std::uint32_t displayId) override;
  std::optional<SessionDictionary> currentSessionDictionary() override;
  bool preflightScreenCaptureAccess() override;
};

class MacWorkspace final : public Workspace {
 public:
  std::optional<std::int32_t> frontmostApplicationPid() override;
  std::optional<RunningApplication> runningApplication(std::int32_t pid) override;
  void activateIgnoringOtherApps(std::int32_t pid, std::uint32_t windowNumber) override;
  void openApplication(const std::string& bundlePath, const OpenConfiguration& configuration,
                       Completion<std::int32_t> completion) override;
  double doubleClickInterval() override;
};

class MacFileSystem final : public FileSystem {
 public:
  std::optional<FileType> itemTypeNoFollow(const std::string& path) override;
  std::optional<std::string> resolvingSymlinks(const std::string& path) override;
  bool isExecutableFile(const std::string& path) override;
  bool isDirectoryFollowingLinks(const std::string& path) override;
  std::optional<std::vector<std::string>> contentsOfDirectory(const std::string& path) override;
  std::string homeDirectory() override;
  std::optional<BundleInfo> openBundle(const std::string& path) override;
};

// The last shareable content, from which a capture's filter is built: ScreenCaptureKit filters
// take its display and window objects, not bare numbers.
struct ShareableCache;

class MacScreenCapture final : public ScreenCapture {
 public:
  MacScreenCapture();
  void shareableContent(Completion<ShareableContent> completion) override;
  CapturePath capturePath() override;
  std::unique_ptr<CaptureHandle> captureScreenshot(
      const ContentFilter& filter, const CaptureConfiguration& configuration,
      Completion<std::shared_ptr<Image>> completion) override;
  std::unique_ptr<CaptureStream> createStream(const ContentFilter& filter,
                                              const CaptureConfiguration& configuration) override;

 private:
  std::shared_ptr<ShareableCache> cache_;
};

class MacEventPosting final : public EventPosting {
 public:
  std::unique_ptr<EventSource> createEventSource() override;
  std::optional<Point> pointerLocation() override;
  bool isSecureEventInputEnabled() override;
};

class MacProcessInfo final : public ProcessInfo {
 public:
  std::uint32_t effectiveUserId() override;
  std::int32_t parentProcessId() override;
};

class MacClock final : public Clock {
 public:
  double systemUptime() override;
  void sleepFor(std::chrono::microseconds duration) override;
  bool waitFor(std::counting_semaphore<>& semaphore, std::chrono::microseconds slice) override;
};

class MacPlatform final : public Platform {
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
  MacAccessibility accessibility_;
  MacWindowServer windowServer_;
  MacWorkspace workspace_;
  MacFileSystem fileSystem_;
  MacScreenCapture screenCapture_;
  MacEventPosting eventPosting_;
  MacProcessInfo process_;
  MacClock clock_;
};

}  // namespace velmora::platform::macos
