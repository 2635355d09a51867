// A main encoder channel that stops giving pictures: its stream thread times out
// every 2 s and the sixth time-out in a row raises the stall flag the main loop
// reboots on, while the sub stream goes on.
#include "hdi_media_test.h"

#include "tk_hdi_venc.h"

#include "misim.h"
#include "tk_wallclock.h"

#include <gtest/gtest.h>
#include <thread>

namespace {

TEST(HdiStall, TheSixthTimeOutInARowRaisesTheStallFlag)
{
    hdi_test_enter("test_hdi_venc_stall");
    hdi_store_streams({"1280*720", "320*240", "H264", 25, 15, 25, 512, 128});
    hdi_media_up();
    ASSERT_TRUE(hdi_frames_wait([](const std::vector<HdiFrame> &a) { return hdi_frames_of(a, 0).size() >= 3; }, 5000));
    EXPECT_EQ(tk_hdi_venc_timeout_get(), 0);

    ASSERT_EQ(misim_venc_stall(1, 1), 0);
    uint64_t stalled_at = tk_monotonic_ms();
    hdi_frames_clear();
    while (!tk_hdi_venc_timeout_get() && tk_monotonic_ms() - stalled_at < 30000)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    uint64_t took = tk_monotonic_ms() - stalled_at;
    ASSERT_EQ(tk_hdi_venc_timeout_get(), 1);
    EXPECT_GE(took, 11000u) << "five time-outs of 2 s leave the flag clear";
    EXPECT_LE(took, 20000u);
    std::vector<HdiFrame> during = hdi_frames();
    // Only pictures encoded before the stall, at most a queue's worth, came out.
    EXPECT_LE(hdi_frames_of(during, 0).size(), 9u);
    std::vector<HdiFrame> sub = hdi_frames_of(during, 1);
    ASSERT_GE(sub.size(), 20u) << "the sub stream went on";
    for (size_t i = 1; i < sub.size(); i++)
        EXPECT_LT(sub[i].arrived_ms - sub[i - 1].arrived_ms, 2000u) << "without a pause";

    // Pictures coming back do not clear it.
    ASSERT_EQ(misim_venc_stall(1, 0), 0);
    ASSERT_TRUE(hdi_frames_wait([](const std::vector<HdiFrame> &a) { return hdi_frames_of(a, 0).size() >= 3; }, 5000));
    EXPECT_EQ(tk_hdi_venc_timeout_get(), 1);
    hdi_media_down();
}

} // namespace
