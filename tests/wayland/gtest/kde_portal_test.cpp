// The portal route itself on KWin (run-kde.sh), apart from the seam's records.
#include <gtest/gtest.h>

#include "desktop/wayland/portal_route.h"
#include "rig.h"

namespace tandrel::wltest {
namespace {

TEST(KdePortal, TheMonitorsSizeIsKnownBeforeTheFirstSession) {
    if (!portalRoute()) GTEST_SKIP() << "needs the desktop portal (run-kde.sh)";
    // A route of its own, never started: the size must not wait for Start's answer, or the
    // first commands would be placed on a 0x0 screen.
    rig& r = theRig();
    wayland::route fresh;
    std::string why;
    ASSERT_TRUE(wayland::openPortalRoute(fresh, *r.bus, why)) << why;
    const wayland::monitorInfo m = fresh.primary();
    EXPECT_EQ(m.w, 1280);
    EXPECT_EQ(m.h, 800);
    fresh.close();
}

}  // namespace
}  // namespace tandrel::wltest
