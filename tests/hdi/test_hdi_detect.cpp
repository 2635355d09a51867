// Video detection on the simulated chip, in-process: the detectors' tasks poll
// real VDF channels fed by the detection path while the test moves objects and
// covers the lens, and the registered callbacks record what they were given.
#include "hdi_detect_test.h"

#include "tk_hdi_detect_path.h"
#include "tk_hdi_md.h"

#include "mi_vdf.h"
#include "misim.h"

#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <mutex>
#include <vector>

namespace {

// rec_mu guards both result lists, because the detectors' callbacks append to them from their own
// tasks while the test reads them; od_calls is atomic, so it is counted without the lock.
std::mutex rec_mu;
std::vector<tk_hdi_md_result> md_results;
std::vector<tk_hdi_vg_result> vg_results;
std::atomic<int> od_calls{0};

// Keeps a copy of *r taken under rec_mu, so the record does not rest on the memory behind r after
// the call.
int on_md(tk_hdi_md_result *r)
{
    std::lock_guard<std::mutex> lock(rec_mu);
    md_results.push_back(*r);
    return 0;
}

// Registered for both the line and the rect callback, so one list holds both kinds; the tests tell
// them apart by type, 1 for a line crossing and 2 for a region.
int on_vg(tk_hdi_vg_result *r)
{
    std::lock_guard<std::mutex> lock(rec_mu);
    vg_results.push_back(*r);
    return 0;
}

// Expects the value pointed to to be 0 on every alarm, and only counts the calls.
int on_od(void *p)
{
    EXPECT_EQ(*(int *)p, 0);
    od_calls++;
    return 0;
}

// Tests call this after a settling sleep, so reports from the detectors' start-up are dropped
// before the watched change begins.
void clear_records(void)
{
    std::lock_guard<std::mutex> lock(rec_mu);
    md_results.clear();
    vg_results.clear();
    od_calls = 0;
}

size_t md_count(void)
{
    std::lock_guard<std::mutex> lock(rec_mu);
    return md_results.size();
}

// Returns a copy, so callers can inspect it without holding rec_mu while the callbacks keep
// appending.
std::vector<tk_hdi_vg_result> vg_records(void)
{
    std::lock_guard<std::mutex> lock(rec_mu);
    return vg_results;
}

// Each test starts with motion detection initialised on an empty scene, all four callbacks
// registered and the records cleared. TearDown tears the whole detection path down with
// vdf_vpe_uinit and checks that none is left built, so every test builds its own.
class VideoDetection : public ::testing::Test {
protected:
    static void SetUpTestSuite() { hdi_detect_env("test_hdi_detect"); }
    void SetUp() override
    {
        hdi_detect_scene_clear();
        ASSERT_EQ(tk_hdi_md_init(), 0);
        tk_hdi_md_set_callback(on_md);
        tk_hdi_vg_line_set_callback(on_vg);
        tk_hdi_vg_rect_set_callback(on_vg);
        tk_hdi_od_set_callback(on_od);
        clear_records();
    }
    void TearDown() override
    {
        vdf_vpe_uinit();
        EXPECT_EQ(tk_hdi_detect_path_built(), 0);
        hdi_detect_scene_clear();
    }
};

// A rectangle in scene units. meets tests overlap with the rectangle grown by margin on every
// side; holds_centre_of tests whether this rectangle's centre lies in the box, half-open on the
// right and bottom. Example: {200, 300, 300, 200} has its centre at (350, 400).
struct Rect {
    int x, y, w, h;
    bool meets(const tk_hdi_md_box &b, int margin) const
    {
        return b.x < x + w + margin && b.x + b.width > x - margin && b.y < y + h + margin &&
               b.y + b.height > y - margin;
    }
    bool holds_centre_of(const tk_hdi_md_box &b) const
    {
        int cx = x + w / 2, cy = y + h / 2;
        return cx >= b.x && cx < b.x + b.width && cy >= b.y && cy < b.y + b.height;
    }
};

// Runs first: the process has not initialised video detection yet.
TEST(VideoDetectionBeforeInit, OperationsRefuseAndNullRecordsAreRejected)
{
    // This plain TEST has no fixture, so it sets up the environment itself. A null record gives 1
    // rather than 16 even before init, so the null check is met before the init check.
    hdi_detect_env("test_hdi_detect");
    int v = 60;
    tk_hdi_md_param p = {1, 60};
    tk_hdi_vg_config c = {};
    EXPECT_EQ(tk_hdi_md_start(), 16);
    EXPECT_EQ(tk_hdi_md_set(&p), 16);
    EXPECT_EQ(tk_hdi_od_start(&v), 16);
    EXPECT_EQ(tk_hdi_md_vg_set(&c), 16);
    EXPECT_EQ(tk_hdi_vg_line_start(), 16);
    EXPECT_EQ(tk_hdi_md_set(nullptr), 1);
    EXPECT_EQ(tk_hdi_od_set(nullptr), 1);
    EXPECT_EQ(tk_hdi_md_vg_set(nullptr), 1);
    EXPECT_EQ(tk_hdi_detect_path_built(), 0);
}

TEST_F(VideoDetection, ABoxMovedAcrossTheSceneGivesMotionWhereItWasAndIsOnly)
{
    // The two places are 700 units apart, far more than twice the margin of 44, so a box meeting
    // one with that slack cannot meet the other.
    const Rect from = {200, 300, 300, 200}, to = {1200, 300, 300, 200};
    ASSERT_EQ(misim_object_set(1, MISIM_OBJ_BOX, from.x, from.y, from.w, from.h, 1), 0);
    ASSERT_EQ(tk_hdi_md_start(), 0);
    tk_hdi_md_param p = {1, 80};
    ASSERT_EQ(tk_hdi_md_set(&p), 0);
    EXPECT_TRUE(hdi_task_running("tk_md_proc"));
    // 800 ms lets motion from start-up pass; after the clear, a box standing still for 700 ms must
    // give no callback.
    hdi_sleep_ms(800); // the box standing still
    clear_records();
    hdi_sleep_ms(700);
    EXPECT_EQ(md_count(), 0u) << "a still scene";

    ASSERT_EQ(misim_object_set(1, MISIM_OBJ_BOX, to.x, to.y, to.w, to.h, 1), 0);
    // After the first motion it waits 700 ms more, so the records cover both the place left and
    // the place reached.
    ASSERT_TRUE(hdi_wait_for([] { return md_count() > 0; }, 2000));
    hdi_sleep_ms(700);
    std::vector<tk_hdi_md_result> got;
    {
        std::lock_guard<std::mutex> lock(rec_mu);
        got = md_results;
    }
    bool at_from = false, at_to = false;
    for (const tk_hdi_md_result &r : got) {
        ASSERT_GT(r.count, 0);
        for (int i = 0; i < r.count; i++) {
            const tk_hdi_md_box &b = r.box[i];
            // A window is 4 x 2 blocks; one block (44 x 30 units) of slack for the edges.
            EXPECT_TRUE(from.meets(b, 44) || to.meets(b, 44)) << "box at " << b.x << "," << b.y;
            // At least one box must cover the centre of the old place and one the centre of the
            // new; meeting alone would pass for boxes that only touch an edge.
            at_from = at_from || from.holds_centre_of(b);
            at_to = at_to || to.holds_centre_of(b);
        }
    }
    EXPECT_TRUE(at_from) << "where the box left";
    EXPECT_TRUE(at_to) << "where it came";
}

TEST_F(VideoDetection, CrossingALineReportsItsDirection)
{
    // A vertical line in the middle; a person walks across it at 40 units a picture.
    struct Case {
        const char *what;
        int dx0, dy0, dx1, dy1; // the arrow
        int start_x, vx;
        int direction;
    } cases[] = {
        // No arrow: a line each way. Its first arrow points left (25 units right
        // of the middle to 25 left), so walking left reports 1, right 2.
        {"two-way, walking right", 0, 0, 0, 0, 500, 40, 2},
        {"two-way, walking left", 0, 0, 0, 0, 1300, -40, 1},
        {"arrow from the left, walking right", 900, 540, 1020, 540, 500, 40, 2},
        {"arrow from the right, walking left", 1020, 540, 900, 540, 1300, -40, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        tk_hdi_vg_config cfg = {};
        cfg.mode = 1;
        cfg.line = {50, 1, 1, 960, 100, 960, 980, c.dx0, c.dy0, c.dx1, c.dy1};
        ASSERT_EQ(misim_object_set(1, MISIM_OBJ_PERSON, c.start_x, 400, 100, 200, 0.9f), 0);
        ASSERT_EQ(tk_hdi_md_vg_set(&cfg), 0);
        ASSERT_EQ(tk_hdi_vg_set_mode(1), 0);
        EXPECT_TRUE(hdi_task_running("tk_vg_proc"));
        // The person stands for 400 ms, so nothing is reported before it starts to walk.
        hdi_sleep_ms(400);
        clear_records();
        EXPECT_TRUE(vg_records().empty()) << "standing";
        // Walking from 500 at 40 units a picture, the centre (550) reaches the line at 960 after
        // about 11 pictures. The walk stops at the first report, then 400 ms more show that no
        // second report follows.
        ASSERT_EQ(misim_object_velocity(1, c.vx, 0), 0);
        ASSERT_TRUE(hdi_wait_for([] { return !vg_records().empty(); }, 2000));
        ASSERT_EQ(misim_object_velocity(1, 0, 0), 0);
        hdi_sleep_ms(400);
        std::vector<tk_hdi_vg_result> got = vg_records();
        ASSERT_EQ(got.size(), 1u) << "one crossing, one report";
        EXPECT_EQ(got[0].type, 1);
        EXPECT_EQ(got[0].direction, c.direction);
    }
}

TEST_F(VideoDetection, EnteringTheRegionIsReported)
{
    tk_hdi_vg_config cfg = {};
    cfg.mode = 2;
    // The region spans x 800..1400 and y 200..900 by its four corners. The person starts at x 300
    // and walks right, so its left edge reaches 800 after about 13 pictures.
    cfg.rect = {50, 1, 4, 2, 800, 200, 1400, 200, 1400, 900, 800, 900};
    ASSERT_EQ(misim_object_set(1, MISIM_OBJ_PERSON, 300, 400, 100, 200, 0.9f), 0);
    ASSERT_EQ(tk_hdi_md_vg_set(&cfg), 0);
    ASSERT_EQ(tk_hdi_vg_rect_start(), 0);
    hdi_sleep_ms(400);
    clear_records();
    ASSERT_EQ(misim_object_velocity(1, 40, 0), 0);
    ASSERT_TRUE(hdi_wait_for([] { return !vg_records().empty(); }, 2000));
    std::vector<tk_hdi_vg_result> got = vg_records();
    EXPECT_EQ(got[0].type, 2);
    EXPECT_EQ(got[0].direction, 1) << "entered";
    // The second report comes when the person walks out of the region's right side.
    ASSERT_TRUE(hdi_wait_for([] { return vg_records().size() >= 2; }, 2000));
    got = vg_records();
    EXPECT_EQ(got[1].direction, 2) << "left";
}

TEST_F(VideoDetection, OcclusionNeedsThreeWindowsAndItsMinimumTime)
{
    // A sensitivity of 60 falls in the 41..69 band of tk_hdi_od_thresholds, which is why
    // thd_tamper reads back as 4.
    int v = 60;
    ASSERT_EQ(tk_hdi_od_start(&v), 0);
    ASSERT_EQ(tk_hdi_od_set(&v), 0);
    EXPECT_TRUE(hdi_task_running("tk_od_proc"));
    MI_VDF_ChnAttr_t attr;
    ASSERT_EQ(MI_VDF_GetChnAttr(1, &attr), MI_SUCCESS);
    EXPECT_EQ(attr.stOdAttr.stOdDynamicParamsIn.min_duration, 3) << "pictures a window stays covered";
    EXPECT_EQ(attr.stOdAttr.stOdDynamicParamsIn.thd_tamper, 4);
    hdi_sleep_ms(700);
    EXPECT_EQ(od_calls.load(), 0) << "nothing covered";

    // Two of the nine windows (the top row's first two) covered: never.
    misim_set_occlusion(1, 0, 0, 1280, 360);
    // With a 1920 x 1080 picture in 3 x 3 windows of 640 x 360, x 0..1280 covers two windows and x
    // 0..1920 covers the whole top row.
    hdi_sleep_ms(1500);
    EXPECT_EQ(od_calls.load(), 0) << "two windows";

    // The whole top row: three windows, alarmed on every poll while covered.
    misim_set_occlusion(1, 0, 0, 1920, 360);
    ASSERT_TRUE(hdi_wait_for([] { return od_calls.load() > 0; }, 1500));
    hdi_sleep_ms(1000);
    // About a second of alarms while covered gives at least three calls.
    EXPECT_GE(od_calls.load(), 3);

    misim_set_occlusion(0, 0, 0, 0, 0);
    // 400 ms lets polls already under way finish; after that the count must not move for 900 ms.
    hdi_sleep_ms(400);
    int after = od_calls.load();
    hdi_sleep_ms(900);
    EXPECT_EQ(od_calls.load(), after) << "uncovered";
}

TEST_F(VideoDetection, ModeThreeStopsTheLineTaskAndIsRefused)
{
    tk_hdi_vg_config cfg = {};
    cfg.mode = 1;
    cfg.line = {50, 1, 1, 960, 100, 960, 980, 0, 0, 0, 0};
    ASSERT_EQ(tk_hdi_md_vg_set(&cfg), 0);
    ASSERT_EQ(tk_hdi_vg_line_start(), 0);
    EXPECT_TRUE(hdi_task_running("tk_vg_proc"));
    // Mode 3 is refused with 160, yet it still stops the line task, which the next line checks.
    EXPECT_EQ(tk_hdi_vg_set_mode(3), 160);
    EXPECT_FALSE(hdi_task_running("tk_vg_proc"));

    tk_hdi_vg_config none = {};
    none.mode = 1;
    ASSERT_EQ(tk_hdi_md_vg_set(&none), 0);
    // An empty line config is accepted by tk_hdi_md_vg_set, but starting on it is refused and
    // starts no task.
    EXPECT_EQ(tk_hdi_vg_line_start(), 16) << "a line of zero points";
    EXPECT_FALSE(hdi_task_running("tk_vg_proc"));
}

TEST_F(VideoDetection, StartStopCyclesLeaveNoTaskNorPath)
{
    int v = 60;
    tk_hdi_vg_config cfg = {};
    cfg.mode = 1;
    cfg.line = {50, 1, 1, 960, 100, 960, 980, 0, 0, 0, 0};
    ASSERT_EQ(tk_hdi_md_vg_set(&cfg), 0);
    ASSERT_EQ(misim_object_set(1, MISIM_OBJ_BOX, 100, 100, 300, 300, 1), 0);
    ASSERT_EQ(misim_object_velocity(1, 20, 10), 0); // results keep coming while it cycles
    // Every third cycle waits 350 ms and the others 10 ms, so teardown is tried both after results
    // have come and just after start. The moving box keeps motion results coming meanwhile.
    for (int i = 0; i < 15; i++) {
        ASSERT_EQ(tk_hdi_md_start(), 0);
        ASSERT_EQ(tk_hdi_od_start(&v), 0);
        ASSERT_EQ(tk_hdi_vg_line_start(), 0);
        EXPECT_EQ(tk_hdi_md_start(), 16) << "already running";
        EXPECT_EQ(tk_hdi_detect_path_built(), 1);
        hdi_sleep_ms(i % 3 == 0 ? 350 : 10);
        EXPECT_EQ(vdf_vpe_uinit(), 0);
        for (const char *t : {"tk_md_proc", "tk_od_proc", "tk_vg_proc"})
            EXPECT_FALSE(hdi_task_running(t)) << t;
        EXPECT_EQ(tk_hdi_detect_path_built(), 0);
    }
    EXPECT_GT(md_count(), 0u) << "the motion task ran in between";
    // A second teardown, with nothing left built, still returns 0.
    EXPECT_EQ(vdf_vpe_uinit(), 0) << "twice";
}

} // namespace
