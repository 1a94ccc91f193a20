#include "platform/headless/headless_platform.h"

#include <stdexcept>

#include "platform/linux/login_session.h"
#include "platform/linux/proc_applications.h"

namespace velmora::platform::headless {
namespace {
std::exception_ptr noDisplay() {
  return std::make_exception_ptr(std::runtime_error("no display is reachable"));
}
}  // namespace

std::optional<SessionDictionary> HeadlessWindowServer::currentSessionDictionary() {
  return linux_os::currentLoginSession();
}

std::optional<RunningApplication> HeadlessWorkspace::runningApplication(std::int32_t pid) {
  return linux_os::runningApplicationFromProc(pid);
}

void HeadlessWorkspace::openApplication(const std::string&, const OpenConfiguration&,
                                        Completion<std::int32_t> completion) {
  completion(std::nullopt, noDisplay());
}

void HeadlessScreenCapture::shareableContent(Completion<ShareableContent> completion) {
  completion(std::nullopt, noDisplay());
}

void HeadlessScreenCapture::captureImage(const ContentFilter&, const CaptureConfiguration&,
                                         Completion<std::shared_ptr<const Image>> completion) {
  completion(std::nullopt, noDisplay());
}

}  // namespace velmora::platform::headless
