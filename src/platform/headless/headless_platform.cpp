#include "platform/headless/headless_platform.h"

#include <stdexcept>

#include "platform/linux/login_session.h"

namespace velmora::platform::headless {
namespace {
std::exception_ptr noDisplay() {
  return std::make_exception_ptr(std::runtime_error("no display is reachable"));
}
}  // namespace

std::optional<SessionDictionary> HeadlessWindowServer::currentSessionDictionary() {
  return linux_os::currentLoginSession();
}

void HeadlessWorkspace::openApplication(const std::string&, const OpenConfiguration&,
                                        Completion<std::int32_t> completion) {
  completion(std::nullopt, noDisplay());
}

void HeadlessScreenCapture::shareableContent(Completion<ShareableContent> completion) {
  completion(std::nullopt, noDisplay());
}

}  // namespace velmora::platform::headless
