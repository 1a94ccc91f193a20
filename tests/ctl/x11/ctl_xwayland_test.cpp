// velmora-ctl self-check in a Wayland session: what the two permission states mean there, said
// once the helper has answered them (headless sway with Xwayland; and a compositor without it).
#include <gtest/gtest.h>

#include <string>

#include "ctl/ctl_runner.h"
#include "support/sway_session.h"

namespace velmora::ctltest {
namespace {

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(CtlXwayland, SelfCheckSaysWhatAWaylandSessionGets) {
  {
    testing::SwaySession sway(unprivilegedUid);
    // sway offers what the helper needs: its own backend, everything granted, nothing to add.
    const auto run = runCtl({"self-check"}, {sway.display(),
                                             unprivilegedUid,
                                             {"WAYLAND_DISPLAY=" + sway.waylandDisplay(),
                                              "XDG_RUNTIME_DIR=" + sway.runtimeDirectory()}});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(has(run.out, "accessibilityGranted: true\n")) << run.out;
    EXPECT_TRUE(has(run.out, "screenRecordingGranted: true\n")) << run.out;
    EXPECT_FALSE(has(run.out, "Wayland session")) << run.out;
    // A compositor the helper cannot drive (played by a socket nothing answers at): Xwayland.
    // sway starts Xwayland lazily; on a loaded machine its first answers may come after the
    // helper's bound, and the self-check then says it reached nothing: asked again, as a person
    // would.
    CtlRun fallback;
    for (int attempt = 0; attempt < 3; ++attempt) {
      fallback = runCtl({"self-check"}, {sway.display(),
                                         unprivilegedUid,
                                         {"WAYLAND_DISPLAY=wayland-no-compositor",
                                          "XDG_RUNTIME_DIR=" + sway.runtimeDirectory()}});
      if (has(fallback.out, "accessibilityGranted: true\n")) break;
    }
    EXPECT_EQ(fallback.status, 0) << fallback.err;
    EXPECT_TRUE(has(fallback.out, "screenRecordingGranted: false\n")) << fallback.out;
    EXPECT_TRUE(has(fallback.out,
                    "whose compositor the helper cannot drive, reached through "
                    "Xwayland"))
        << fallback.out;
  }
  // A compositor and no X server the helper reaches: it runs headless.
  const auto bare =
      runCtl({"self-check"}, {std::nullopt, unprivilegedUid, {"WAYLAND_DISPLAY=wayland-1"}});
  EXPECT_EQ(bare.status, 0) << bare.err;
  EXPECT_TRUE(has(bare.out, "offers no window list, capture or input")) << bare.out;
  // JSON output stays the helper's packet alone.
  const auto raw = runCtl({"self-check", "--json"},
                          {std::nullopt, unprivilegedUid, {"WAYLAND_DISPLAY=wayland-1"}});
  EXPECT_FALSE(has(raw.out, "Wayland")) << raw.out;
}

}  // namespace
}  // namespace velmora::ctltest
