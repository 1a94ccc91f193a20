// The dispatcher: which operation runs, what reaches the host, and how errors map to wire codes.
#include "helper/dispatcher.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

#include "core/helper_error.h"
#include "core/request_runner.h"
#include "support/scripted_desktop.h"

namespace velmora {
namespace {

using nlohmann::json;

TEST(ErrorCode, MapsEveryHelperErrorAndPlatformErrors) {
  const std::pair<HelperError, const char*> cases[] = {
      {HelperError::canceled, "canceled"},
      {HelperError::accessibilityPermissionRequired, "permission_accessibility_required"},
      {HelperError::screenRecordingPermissionRequired, "permission_screen_recording_required"},
      {HelperError::secureInputActive, "permission_secure_input_active"},
      {HelperError::invalidRequest, "invalid_request"},
      {HelperError::operationFailed, "operation_failed"},
  };
  RequestToken canceled;
  canceled.cancel();
  for (auto [error, code] : cases) {
    // A HelperError keeps its own code even once the request is cancelled.
    EXPECT_EQ(errorCode(std::make_exception_ptr(error), RequestToken{}), code);
    EXPECT_EQ(errorCode(std::make_exception_ptr(error), canceled), code);
  }
  const auto platformError = std::make_exception_ptr(std::runtime_error("platform"));
  EXPECT_EQ(errorCode(platformError, RequestToken{}), "operation_failed");
  EXPECT_EQ(errorCode(platformError, canceled), "canceled");
}

// Runs one request through the operation table; the answer as the host would see it.
json answer(testing::ScriptedDesktop& desktop, const std::string& operation, const json& args) {
  RequestToken token;
  try {
    return {{"result", runOperation(desktop, operation, args, token)}};
  } catch (...) {
    return {{"error", std::string(errorCode(std::current_exception(), token))}};
  }
}

TEST(OperationTable, RoutesByExactNameAndChecksWhatTheDispatcherReads) {
  const json expected = {{"windowId", "1"}};
  const std::tuple<const char*, json, json> cases[] = {
      {"Identity", json::object(), {{"error", "invalid_request"}}},
      {"identity ", json::object(), {{"error", "invalid_request"}}},
      {"cancel", json::object(), {{"error", "invalid_request"}}},  // only the intake knows it
      {"list", json::object(), {{"error", "invalid_request"}}},
      {"list", {{"limit", true}}, {{"error", "invalid_request"}}},
      {"list", {{"limit", "20"}}, {{"error", "invalid_request"}}},
      {"list", {{"limit", 2.5}}, {{"error", "invalid_request"}}},
      {"list", {{"limit", 2147483648LL}}, {{"error", "invalid_request"}}},
      {"observe", json::object(), {{"error", "invalid_request"}}},
      {"observe", {{"expected", json::array()}}, {{"error", "invalid_request"}}},
      {"observe", {{"expected", json::object()}}, {{"result", nullptr}}},  // its failures are null
      {"focus", json::object(), {{"error", "invalid_request"}}},
      {"focus", {{"expected", "row"}}, {{"error", "invalid_request"}}},
      // An empty desktop with nothing granted.
      {"displays", json::object(), {{"result", json::array()}}},
      {"list", {{"limit", 20}}, {{"error", "permission_accessibility_required"}}},
      {"focus", {{"expected", expected}}, {{"error", "permission_accessibility_required"}}},
      // The permissions are tested before the arguments.
      {"capture", json::object(), {{"error", "permission_screen_recording_required"}}},
      {"input", json::object(), {{"error", "permission_accessibility_required"}}},
      {"apps", json::object(), {{"result", json::array()}}},  // its arguments are not read
      {"launch", json::object(), {{"error", "invalid_request"}}},
  };
  for (const auto& [operation, args, want] : cases) {
    SCOPED_TRACE(std::string(operation) + " " + args.dump());
    testing::ScriptedDesktop desktop;
    EXPECT_EQ(answer(desktop, operation, args), want);
  }
}

TEST(OperationTable, IdentityAnswersTheObjectOrNull) {
  testing::ScriptedDesktop desktop;
  desktop.uid = 501;
  EXPECT_EQ(answer(desktop, "identity", json::object())["result"]["uid"], 501);
  desktop.uid = 0;
  EXPECT_EQ(answer(desktop, "identity", json::object()), (json{{"result", nullptr}}));
}

// One worker queue and its registry, writing packets into a pipe.
struct Pipe {
  int read = -1, write = -1;
  Pipe() {
    int fds[2];
    if (::pipe(fds) != 0) std::abort();
    read = fds[0];
    write = fds[1];
  }
  ~Pipe() {
    ::close(read);
    ::close(write);
  }
};

class DispatcherFixture : public ::testing::Test {
 protected:
  json perform(const std::string& id, const std::string& operation,
               const std::shared_ptr<RequestToken>& token) {
    registry.insertIfAbsent(id, token, 0, 0);
    queue.sync([&] { performRequest(runtime, id, operation, json::object(), token); });
    char buffer[4096];
    const ssize_t n = ::read(pipe.read, buffer, sizeof buffer);
    return json::parse(std::string(buffer, n > 0 ? n : 0));
  }

  testing::ScriptedDesktop desktop;
  ActiveRequests registry;
  SerialQueue queue{"velmora.test.worker"};
  Pipe pipe;
  PacketWriter writer{pipe.write};
  HelperRuntime runtime{desktop, writer, registry, queue, runOperation};
};

TEST_F(DispatcherFixture, ACancelledRequestIsAnsweredWithoutRunningAndLeavesTheRegistry) {
  auto token = std::make_shared<RequestToken>();
  token->cancel();
  EXPECT_EQ(perform("A", "identity", token),
            (json{{"id", "A"}, {"ok", false}, {"error", "canceled"}}));
  EXPECT_FALSE(desktop.called("process."));
  EXPECT_EQ(registry.lookup("A"), nullptr);
}

TEST_F(DispatcherFixture, APlatformErrorAfterCancellationIsAnsweredCanceled) {
  auto token = std::make_shared<RequestToken>();
  // A seam call never throws; a platform error that escapes an operation is made here by the hook.
  bool cancels = false;
  desktop.onCall = [&](const std::string& call) {
    if (!call.starts_with("accessibility.isProcessTrusted")) return;
    if (cancels) token->cancel();
    throw std::runtime_error("platform");
  };
  EXPECT_EQ(perform("A", "identity", token)["error"], "operation_failed");
  cancels = true;
  EXPECT_EQ(perform("B", "identity", token)["error"], "canceled");
}

TEST_F(DispatcherFixture, ACancellationAfterTheOperationReturnedDoesNotChangeTheAnswer) {
  auto token = std::make_shared<RequestToken>();
  desktop.onCall = [&](const std::string& call) {
    if (call.starts_with("windowServer.preflightScreenCaptureAccess")) token->cancel();
  };
  const auto packet = perform("A", "identity", token);
  EXPECT_EQ(packet["ok"], true);
  EXPECT_EQ(packet["result"]["uid"], 501);
}

TEST_F(DispatcherFixture, TheBackendSeesTheRunningRequestsCancelOnItsThread) {
  auto token = std::make_shared<RequestToken>();
  std::vector<bool> seen;
  desktop.onCall = [&](const std::string& call) {
    if (!call.starts_with("accessibility.isProcessTrusted")) return;
    seen.push_back(platform::RequestScope::requestCanceled());
    token->cancel();
    seen.push_back(platform::RequestScope::requestCanceled());
  };
  perform("A", "identity", token);
  EXPECT_EQ(seen, (std::vector<bool>{false, true}));
  // Outside a request nothing is cancelled, on the worker or here.
  queue.sync([&] { seen.push_back(platform::RequestScope::requestCanceled()); });
  EXPECT_FALSE(seen.back());
  EXPECT_FALSE(platform::RequestScope::requestCanceled());
}

}  // namespace
}  // namespace velmora
