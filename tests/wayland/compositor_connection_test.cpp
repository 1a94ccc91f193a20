// The connection to a compositor: its globals and outputs learnt within the bound, waits that
// end at their deadline, and a compositor that goes away seen as such.
#include "platform/wayland/connection/compositor_connection.h"

#include <gtest/gtest.h>

#include "support/sway_session.h"

namespace velmora::platform::wayland {
namespace {

constexpr unsigned unprivilegedUid = 64999;

TEST(CompositorConnection, SwaysGlobalsAndItsOutputAreThereAtOnce) {
  testing::SwaySession sway(unprivilegedUid);
  const auto connection = CompositorConnection::open(
      sway.runtimeDirectory() + "/" + sway.waylandDisplay(), std::chrono::seconds(5));
  ASSERT_TRUE(connection) << sway.log();
  EXPECT_TRUE(connection->shm());
  EXPECT_TRUE(connection->seat());
  EXPECT_TRUE(connection->offersToplevelList());
  EXPECT_TRUE(connection->screencopyManager());
  EXPECT_TRUE(connection->virtualKeyboardManager());
  EXPECT_TRUE(connection->virtualPointerManager());
  const auto outputs = connection->outputs();
  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_TRUE(outputs[0].complete);
  EXPECT_EQ(outputs[0].name, "HEADLESS-1");
  EXPECT_GT(outputs[0].width, 0);
  EXPECT_EQ(outputs[0].pixelWidth, outputs[0].width * outputs[0].scale);
}

TEST(CompositorConnection, NothingListeningAnswersNullAndAGoneCompositorIsNotAlive) {
  EXPECT_FALSE(CompositorConnection::open("/nonexistent/wayland-0", std::chrono::seconds(1)));
  std::unique_ptr<CompositorConnection> connection;
  {
    testing::SwaySession sway(unprivilegedUid);
    connection = CompositorConnection::open(sway.runtimeDirectory() + "/" + sway.waylandDisplay(),
                                            std::chrono::seconds(5));
    ASSERT_TRUE(connection);
  }
  wl_event_queue* queue = wl_display_create_queue(connection->display());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(connection->roundTrip(queue, start + std::chrono::seconds(5)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  EXPECT_FALSE(connection->alive());
  wl_event_queue_destroy(queue);
}

}  // namespace
}  // namespace velmora::platform::wayland
