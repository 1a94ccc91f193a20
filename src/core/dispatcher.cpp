#include "core/dispatcher.h"

#include "apps/app_enumeration.h"
#include "apps/app_launch.h"
#include "capture/capture_operation.h"
#include "core/argument_readers.h"
#include "core/helper_error.h"
#include "core/identity.h"
#include "desktop/display_listing.h"
#include "desktop/expected_window.h"
#include "desktop/window_focus.h"
#include "desktop/window_listing.h"
#include "input/input_operation.h"

namespace velmora {
namespace {

const nlohmann::json& expectedObject(const nlohmann::json& args) {
  auto it = args.find("expected");
  if (it == args.end() || !it->is_object()) throw HelperError::invalidRequest;
  return *it;
}

}  // namespace

nlohmann::json runOperation(platform::Platform& platform, const std::string& operation,
                            const nlohmann::json& args, const RequestToken& token) {
  if (operation == "identity") {
    auto identity = inspectIdentity(platform);
    return identity ? std::move(*identity) : nlohmann::json(nullptr);
  }
  if (operation == "displays") return listDisplays(platform);
  if (operation == "apps") {
    auto result = nlohmann::json::array();
    for (const auto& record : enumerateInstalledApps(platform)) result.push_back(record.json());
    return result;
  }
  if (operation == "launch") return launchInstalledApp(platform, args, token);
  if (operation == "list") return listWindows(platform, intField(args, "limit"), token);
  if (operation == "observe") {
    const auto& expected = expectedObject(args);
    // The one operation whose own failures never reach the host: it answers null instead.
    try {
      return observeExpectedWindow(platform, expected, false, false);
    } catch (...) {
      return nullptr;
    }
  }
  if (operation == "focus") return focusExpectedWindow(platform, expectedObject(args), token);
  if (operation == "capture") return captureTarget(platform, args, token);
  if (operation == "input") return injectInput(platform, args, token);
  throw HelperError::invalidRequest;
}

std::string_view errorCode(const std::exception_ptr& error, const RequestToken& token) {
  try {
    std::rethrow_exception(error);
  } catch (HelperError helperError) {
    return wireCode(helperError);
  } catch (...) {
    return wireCode(token.isCanceled() ? HelperError::canceled : HelperError::operationFailed);
  }
}

void performRequest(HelperRuntime& runtime, const std::string& id, const std::string& operation,
                    const nlohmann::json& args, const std::shared_ptr<RequestToken>& token) {
  nlohmann::json packet;
  try {
    if (token->isCanceled()) throw HelperError::canceled;
    auto result = runOperation(runtime.platform, operation, args, *token);
    packet = resultPacket(id, std::move(result));
  } catch (...) {
    packet = errorPacket(id, errorCode(std::current_exception(), *token));
  }
  runtime.writer.writePacket(packet);
  runtime.activeRequests.remove(id);
}

}  // namespace velmora
