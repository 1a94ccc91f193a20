// The desktop operations of the built helper on a machine with no display reachable.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "support/base64_encode.h"
#include "support/child_process.h"

namespace velmora::e2e {
namespace {

using nlohmann::json;
using testing::ChildProcess;

constexpr unsigned unprivilegedUid = 64999;

// Sends the requests in order and returns each answer packet, keyed by nothing but order.
std::vector<json> answers(const std::vector<std::pair<std::string, json>>& requests,
                          bool unprivileged) {
  ChildProcess helper(unprivileged
                          ? testing::commandAsUser(VELMORA_HELPER_PATH, {}, unprivilegedUid)
                          : std::vector<std::string>{VELMORA_HELPER_PATH});
  EXPECT_EQ(helper.readLine(), R"({"ready":true})");
  std::vector<json> result;
  int n = 0;
  for (const auto& [operation, args] : requests) {
    char id[64];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", ++n);
    helper.write(
        testing::base64Encode(json{{"id", id}, {"operation", operation}, {"args", args}}.dump()) +
        "\n");
    const auto line = helper.readLine();
    result.push_back(line ? json::parse(*line) : json());
    EXPECT_EQ(result.back()["id"], id);
    result.back().erase("id");
  }
  helper.closeInput();
  EXPECT_EQ(helper.wait().status, 0);
  return result;
}

const json row = {{"windowId", "42"},
                  {"processId", 4242},
                  {"processStartTicks", "1700000000250"},
                  {"identity", {{"uid", unprivilegedUid}}},
                  {"bounds", {{"left", 0}, {"top", 0}, {"width", 10}, {"height", 10}}}};

TEST(DesktopOperations, WithoutADisplayListingNeedsThePermissionAndNothingIsFound) {
  const auto got = answers({{"list", {{"limit", 20}}},
                            {"displays", json::object()},
                            {"observe", {{"expected", row}}},
                            {"focus", {{"expected", row}}},
                            {"list", {{"limit", 0}}}},
                           true);
  EXPECT_EQ(got[0], (json{{"ok", false}, {"error", "permission_accessibility_required"}}));
  EXPECT_EQ(got[1], (json{{"ok", true}, {"result", json::array()}}));
  EXPECT_EQ(got[2], (json{{"ok", true}, {"result", nullptr}}));
  EXPECT_EQ(got[3], (json{{"ok", false}, {"error", "permission_accessibility_required"}}));
  EXPECT_EQ(got[4], (json{{"ok", false}, {"error", "invalid_request"}}));
}

TEST(DesktopOperations, AsRootThereIsNoIdentityAndNoListing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  const auto got = answers({{"identity", json::object()}, {"list", {{"limit", 20}}}}, false);
  EXPECT_EQ(got[0], (json{{"ok", true}, {"result", nullptr}}));
  ASSERT_EQ(got[1]["ok"], false);
  // Refused: for want of the permission here, and for want of an identity where it is granted.
  EXPECT_EQ(got[1]["error"], "permission_accessibility_required");
}

}  // namespace
}  // namespace velmora::e2e
