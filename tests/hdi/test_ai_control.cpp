// Detection control on the simulated chip, in-process: starts follow the enable
// settings and switch the other family off, each kind's set at run time reaches
// its running detector at once, disabled sets pause and refuse, sets with points
// off the picture are refused whole, and stop-all gives the detection path back.
#include "hdi_detect_test.h"

#include "tk_api_ai_control.h"
#include "tk_api_ai_state.h"
#include "tk_hdi_aenc.h"
#include "tk_hdi_detect_path.h"
#include "tk_syscfg_keys.h"

#include "mi_vdf.h"
#include "misim.h"

#include <climits>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <vector>

namespace {

// The motion sensitivity the chip holds on channel 0, or -1 without a channel.
int chip_md_sensitivity(void)
{
    // A zeroed attribute is filled by MI_VDF_GetChnAttr. Any failing status means channel 0 does
    // not exist on the simulated chip, and -1 lets the tests tell that apart from every real
    // sensitivity.
    MI_VDF_ChnAttr_t attr = {};
    if (MI_VDF_GetChnAttr(0, &attr) != MI_SUCCESS)
        return -1;
    return attr.stMdAttr.stMdDynamicParamsIn.sensitivity;
}

// What the chip holds on a detection channel: the occlusion thresholds, or the
// line or region the line/region channel watches (352x288).
std::string chip_state(int chn)
{
    // Any failure gives the fixed text "no channel", which compares unequal to every expected
    // description.
    MI_VDF_ChnAttr_t a = {};
    if (MI_VDF_GetChnAttr(chn, &a) != MI_SUCCESS)
        return "no channel";
    // 256 bytes hold the longest text, the region form with eight coordinates. snprintf truncates
    // rather than overruns.
    char b[256];
    const MI_VDF_OdDynamic_t &od = a.stOdAttr.stOdDynamicParamsIn;
    const MI_VDF_VgAttr_t &vg = a.stVgAttr;
    const MI_VDF_VgLine_t &l = vg.line[0];
    const MI_VDF_Point_t *r = vg.region;
    // Occlusion prints its two thresholds. Video guard prints a line when function_state is 2 and
    // a region when it is 3. Any other mode prints only its number, so a wrong mode shows up in
    // the failure message.
    if (a.enWorkMode == E_MI_VDF_WORK_MODE_OD)
        snprintf(b, sizeof b, "tamper %d block %d", od.thd_tamper, od.tamper_blk_thd);
    else if (a.enWorkMode == E_MI_VDF_WORK_MODE_VG && vg.function_state == 2)
        snprintf(b, sizeof b, "line size %.1f (%d,%d)-(%d,%d) arrow (%d,%d)-(%d,%d)", vg.object_size_thd,
                 l.first_point.x, l.first_point.y, l.second_point.x, l.second_point.y, l.first_dir_point.x,
                 l.first_dir_point.y, l.second_dir_point.x, l.second_dir_point.y);
    else if (a.enWorkMode == E_MI_VDF_WORK_MODE_VG && vg.function_state == 3)
        snprintf(b, sizeof b, "region size %.1f dir %d (%d,%d) (%d,%d) (%d,%d) (%d,%d)", vg.object_size_thd,
                 vg.region_direction, r[0].x, r[0].y, r[1].x, r[1].y, r[2].x, r[2].y, r[3].x, r[3].y);
    else
        snprintf(b, sizeof b, "work mode %d", (int)a.enWorkMode);
    // The char array converts into the returned std::string, so the text is copied before b goes
    // out of scope.
    return b;
}

// The person results the detector hands to detection control.
std::mutex person_mu;
// Every person count the callback has received, in arrival order. It is written from the
// detector's side and read from the test, so both paths take person_mu. No test here empties it,
// so counts accumulate for the whole run.
std::vector<int> person_counts;

// Registered as the pd_fd callback; appends r->count under the lock and reports 0.
int on_person(tk_hdi_pd_fd_result *r)
{
    std::lock_guard<std::mutex> lock(person_mu);
    person_counts.push_back(r->count);
    return 0;
}

// Returns a copy made under the lock, so callers can iterate while the callback keeps appending.
std::vector<int> persons_seen(void)
{
    std::lock_guard<std::mutex> lock(person_mu);
    return person_counts;
}

class AiControl : public ::testing::Test {
protected:
    // Runs once per suite. It builds the detection test environment, then registers on_person;
    // every other callback field stays zero from the brace initialiser.
    static void SetUpTestSuite()
    {
        hdi_detect_env("test_ai_control");
        tk_api_ai_callbacks cb = {};
        cb.pd_fd = on_person;
        tk_api_ai_callbacks_register(&cb);
    }
    void SetUp() override { ASSERT_EQ(tk_api_ai_prepare(), 0); }
    // Every test must end with stop-all succeeding and the detection path taken down. A test that
    // leaves a detector running fails here, and the next test starts clean.
    void TearDown() override
    {
        EXPECT_EQ(tk_api_ai_stop_all(), 0);
        EXPECT_EQ(tk_hdi_detect_path_built(), 0);
    }
};

TEST_F(AiControl, MotionStartFollowsItsEnableAndSwitchesPersonOff)
{
    // With motion disabled, md_start still returns 0 but builds no motion channel (-1), and the
    // person enable stays 1.
    tk_api_syscfg_set_alm_motion_detect_enable(0);
    tk_api_syscfg_set_alm_human_shape_detect_enable(1);
    EXPECT_EQ(tk_api_ai_md_start(), 0);
    EXPECT_EQ(chip_md_sensitivity(), -1);
    EXPECT_EQ(tk_api_syscfg_get_alm_human_shape_detect_enable(), 1);

    tk_api_syscfg_set_alm_motion_detect_enable(1);
    tk_api_syscfg_set_alm_motion_detect_sensitivity(3);
    tk_api_syscfg_set_alm_face_detect_enable(1);
    // Once motion is enabled, the start switches both the human-shape and face enables off.
    ASSERT_EQ(tk_api_ai_md_start(), 0);
    EXPECT_EQ(chip_md_sensitivity(), 100); // level 3 -> 80 -> high
    EXPECT_EQ(tk_api_syscfg_get_alm_human_shape_detect_enable(), 0);
    EXPECT_EQ(tk_api_syscfg_get_alm_face_detect_enable(), 0);
    EXPECT_EQ(tk_ai_state_get().md.enable, 1);
}

TEST_F(AiControl, MotionSetAtRunTimeTakesEffectAtOnce)
{
    tk_api_syscfg_set_alm_motion_detect_enable(1);
    tk_api_syscfg_set_alm_motion_detect_sensitivity(3);
    ASSERT_EQ(tk_api_ai_md_start(), 0);
    // Resume after start, so the detector is running when each set arrives.
    ASSERT_EQ(tk_api_ai_md_resume(), 0);

    struct {
        int level, chip;
    } cases[] = {{1, 40}, {2, 60}, {3, 100}};
    for (const auto &c : cases) {
        tk_md_setting s = {};
        // Each set starts from the stored record, so only the sensitivity differs between cases.
        tk_api_ai_md_get_config(&s);
        s.m_sensitivity = c.level;
        EXPECT_EQ(tk_api_ai_md_set(&s), 0);
        EXPECT_EQ(chip_md_sensitivity(), c.chip) << "level " << c.level;
        EXPECT_EQ(tk_api_syscfg_get_alm_motion_detect_sensitivity(), c.level);
    }

    // Disabled: the values are stored, motion alarms pause, the set is refused.
    tk_md_setting off = {};
    tk_api_ai_md_get_config(&off);
    off.enable = 0, off.m_sensitivity = 1, off.duration = 33;
    // 16 is the refusal status. Because the disabled set is refused, the chip keeps its last
    // running value, 100.
    EXPECT_EQ(tk_api_ai_md_set(&off), 16);
    EXPECT_EQ(tk_ai_state_get().md.started, 0);
    EXPECT_EQ(tk_api_syscfg_get_alm_motion_detect_duration(), 33);
    EXPECT_EQ(tk_api_syscfg_get_alm_motion_detect_enable(), 0);
    EXPECT_EQ(chip_md_sensitivity(), 100);
    // A null record is refused with the same status.
    EXPECT_EQ(tk_api_ai_md_set(nullptr), 16);
}

// Occlusion, line crossing and region intrusion, each started from its stored
// settings: a set at run time gives the running detector its new values.
TEST_F(AiControl, EachKindsSetAtRunTimeReachesItsRunningDetector)
{
    tk_api_syscfg_set_alm_motion_detect_enable(0);
    // Shapes are stored in 1920x1080 and appear on the chip scaled to 352x288. For example, x 960
    // -> 176, y 1080 -> 288, arrow x 600 -> 110 and 1300 -> 238, y 540 -> 144.
    tk_api_syscfg_set_osd_vg_line(R"({"list":[{"posx":960,"posy":0},{"posx":960,"posy":1080}]})");
    tk_api_syscfg_set_osd_vg_line_dir(R"({"dir_point0_x":600,"dir_point0_y":540,"dir_point1_x":1300,"dir_point1_y":540})");
    tk_api_syscfg_set_osd_vg_rect(
        R"({"list":[{"posx":480,"posy":270},{"posx":1440,"posy":270},{"posx":1440,"posy":810},{"posx":480,"posy":810}]})");
    // Each case names the chip channel it reads back: occlusion uses 1, while line and region
    // share 2. before and after are the expected chip_state texts.
    struct {
        const char *what;
        int chn;
        std::function<void()> start;
        std::function<int()> set;
        const char *before, *after;
    } cases[] = {
        {"occlusion", 1,
         [] {
             tk_api_syscfg_set_alm_occlude_detect_enable(1);
             tk_api_syscfg_set_alm_occlude_detect_sensitivity(1); // 40
             tk_api_ai_od_start();
         },
         [] {
             tk_od_setting s = {};
             tk_api_ai_od_get_config(&s);
             s.enable = 1, s.sensitivity = 3; // 80
             // On the chip, occlusion moves from tamper 8 block 30 at value 40 to tamper 2 block 5
             // at value 80.
             return tk_api_ai_od_set(&s);
         },
         "tamper 8 block 30", "tamper 2 block 5"},
        {"line crossing", 2,
         [] {
             tk_api_syscfg_set_alm_vg_line_enable(1);
             tk_api_syscfg_set_alm_vg_line_sensitivity(1); // 10
             tk_api_ai_vg_line_start();
         },
         [] {
             tk_vg_line_setting s = {};
             tk_api_ai_vg_line_get_config(&s);
             s.enable = 1, s.sensitivity = 3; // 100
             s.dx0 = 1300, s.dx1 = 600;       // the arrow turned round
             // Sensitivity 1 shows as object size 1.0 and 3 as 3.0. The line points stay put and
             // only the arrow's two ends swap.
             return tk_api_ai_vg_line_set(&s);
         },
         "line size 1.0 (176,0)-(176,288) arrow (110,144)-(238,144)",
         "line size 3.0 (176,0)-(176,288) arrow (238,144)-(110,144)"},
        {"region intrusion", 2,
         [] {
             tk_api_syscfg_set_alm_vg_rect_enable(1);
             tk_api_syscfg_set_alm_vg_rect_sensitivity(1); // 10
             tk_api_syscfg_set_alm_vg_rect_dir(0);
             tk_api_ai_vg_rect_start();
         },
         [] {
             tk_vg_rect_setting s = {};
             tk_api_ai_vg_rect_get_config(&s);
             s.enable = 1, s.sensitivity = 2, s.dir = 1; // 60, leaving
             // Region corners (480,270)-(1440,810) scale to (88,72)-(264,216). The set changes
             // only the size and direction.
             return tk_api_ai_vg_rect_set(&s);
         },
         "region size 1.0 dir 0 (88,72) (264,72) (264,216) (88,216)",
         "region size 2.0 dir 1 (88,72) (264,72) (264,216) (88,216)"},
    };
    // Each kind is started, read, set and read again. Then everything is stopped and prepared
    // afresh, so the next kind starts on an empty path.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        c.start();
        EXPECT_EQ(chip_state(c.chn), c.before);
        EXPECT_EQ(c.set(), 0);
        EXPECT_EQ(chip_state(c.chn), c.after);
        EXPECT_EQ(tk_api_ai_stop_all(), 0);
        ASSERT_EQ(tk_api_ai_prepare(), 0);
    }
}

// Running person detection at level 1 (threshold 0.6) finds only the surer of
// two persons walking; set to sensitivity 3 (level 2, 0.5) it finds both.
TEST_F(AiControl, PersonSetAtRunTimeReachesTheRunningDetector)
{
    tk_api_syscfg_set_alm_human_shape_detect_enable(1);
    tk_api_syscfg_set_alm_human_shape_sensitivity(2);
    tk_api_syscfg_set_alm_human_shape_first_main(0);
    ASSERT_EQ(tk_api_ai_pd_fd_start(0), 0);
    // Places two persons, with confidence 0.9 and 0.55, and alternates their x offset between 0
    // and 60. After each placement it waits with timeout 500 for a result equal to count, giving
    // up after 60 rounds.
    auto walk_until = [](int count) {
        for (int i = 0; i < 60; i++) {
            int dx = (i % 2) * 60;
            misim_object_set(1, MISIM_OBJ_PERSON, 150 + dx, 100, 660, 690, 0.9f);
            misim_object_set(2, MISIM_OBJ_PERSON, 1050 + dx, 100, 660, 690, 0.55f);
            if (hdi_wait_for(
                    [count] {
                        // Success means any result seen so far equals count; earlier results stay
                        // in the vector.
                        for (int n : persons_seen())
                            if (n == count)
                                return true;
                        return false;
                    },
                    500))
                return true;
        }
        return false;
    };
    EXPECT_TRUE(walk_until(1));
    // Every result so far must be 1, because the 0.55 person is never counted at level 1.
    for (int n : persons_seen())
        EXPECT_EQ(n, 1) << "0.55 is below level 1's threshold";

    tk_hd_setting s = {};
    tk_api_ai_hd_get_config(&s);
    // Sensitivity 3 maps to person level 2, whose lower threshold admits the 0.55 person.
    s.enable = 1, s.sensitivity = 3;
    EXPECT_EQ(tk_api_ai_hd_set(&s), 0);
    EXPECT_EQ(tk_api_syscfg_get_alm_human_shape_sensitivity(), 3);
    // Passes once any result reports 2; the earlier results of 1 remain in the vector.
    EXPECT_TRUE(walk_until(2)) << "both persons at level 2";
    EXPECT_EQ(tk_api_ai_pd_fd_stop(), 0);
    // Stops person detection and removes the simulated persons, so later tests see an empty scene.
    hdi_detect_scene_clear();
}

TEST_F(AiControl, LineAndRegionSetsAreRefusedWithoutSensitivityButStored)
{
    tk_vg_rect_setting r = {};
    // The set refuses sensitivity 0, yet every field, the 0 included, still lands in the store.
    r.enable = 1, r.sensitivity = 0, r.enter_alarm_type = 4, r.dir = 2;
    EXPECT_EQ(tk_api_ai_vg_rect_set(&r), 16);
    EXPECT_EQ(tk_api_syscfg_get_alm_vg_rect_sensitivity(), 0);
    EXPECT_EQ(tk_api_syscfg_get_alm_vg_rect_enter_alarm_type(), 4);
    EXPECT_EQ(tk_api_syscfg_get_alm_vg_rect_dir(), 2);

    // The line is resumed first. The disabled set then leaves it not started and stores enable 0.
    tk_api_ai_vg_line_resume();
    tk_vg_line_setting l = {};
    l.enable = 0, l.sensitivity = 2, l.dx0 = 9;
    EXPECT_EQ(tk_api_ai_vg_line_set(&l), 16);
    EXPECT_EQ(tk_ai_state_get().line.started, 0);
    EXPECT_EQ(tk_api_syscfg_get_alm_vg_line_enable(), 0);
}

// A line or region with a point off the picture reaches neither the store nor
// the chip.
TEST_F(AiControl, LineAndRegionOffThePictureAreRefusedWhole)
{
    tk_api_syscfg_set_alm_vg_line_duration(10);
    tk_vg_line_setting l = {};
    l.enable = 1, l.sensitivity = 2, l.duration = 44;
    // INT_MIN and INT_MAX lie off the picture, so the whole record is refused and the stored
    // duration stays 10 rather than 44.
    l.x0 = INT_MIN, l.y0 = 5, l.x1 = INT_MAX, l.y1 = 1000, l.dx0 = INT_MIN;
    EXPECT_EQ(tk_api_ai_vg_line_set(&l), 16);
    EXPECT_EQ(tk_api_syscfg_get_alm_vg_line_duration(), 10);

    tk_api_syscfg_set_alm_vg_rect_duration(10);
    tk_vg_rect_setting r = {};
    // A y of 200000000 is off the picture. Nothing is stored, and channel 2 is never created.
    r.enable = 1, r.sensitivity = 2, r.duration = 45, r.x1 = 900, r.x2 = 900, r.y2 = 200000000, r.y3 = 500;
    EXPECT_EQ(tk_api_ai_vg_rect_set(&r), 16);
    EXPECT_EQ(tk_api_syscfg_get_alm_vg_rect_duration(), 10);
    MI_VDF_ChnAttr_t attr = {};
    EXPECT_NE(MI_VDF_GetChnAttr(2, &attr), MI_SUCCESS) << "no line/region channel";
}

TEST_F(AiControl, FamilySwitchRunsOneFamilyAtATime)
{
    tk_api_syscfg_set_alm_motion_detect_enable(1);
    ASSERT_EQ(tk_api_ai_md_start(), 0);
    ASSERT_NE(chip_md_sensitivity(), -1);

    tk_api_syscfg_set_alm_human_shape_detect_enable(1);
    // Mode 0 starts the person task, removes the motion channel and clears the motion enable.
    ASSERT_EQ(tk_api_ai_mode_switch(0), 0);
    EXPECT_TRUE(hdi_wait_for([] { return hdi_task_running("hdi_pd_fd_task"); }, 2000));
    EXPECT_EQ(chip_md_sensitivity(), -1) << "the motion channel is gone";
    EXPECT_EQ(tk_api_syscfg_get_alm_motion_detect_enable(), 0);

    tk_api_syscfg_set_alm_motion_detect_enable(1);
    // Mode 1 reverses this: the person task stops, the motion channel returns and the human-shape
    // enable is cleared.
    ASSERT_EQ(tk_api_ai_mode_switch(1), 0);
    EXPECT_FALSE(hdi_task_running("hdi_pd_fd_task"));
    EXPECT_NE(chip_md_sensitivity(), -1);
    EXPECT_EQ(tk_api_syscfg_get_alm_human_shape_detect_enable(), 0);
}

TEST_F(AiControl, FamilySwitchTwoDoesNothing)
{
    tk_api_syscfg_set_alm_motion_detect_enable(1);
    ASSERT_EQ(tk_api_ai_md_start(), 0);
    int before = chip_md_sensitivity();
    ASSERT_NE(before, -1);
    // Mode 2 returns 0 and changes nothing. The chip value stays the same and the path stays
    // built.
    EXPECT_EQ(tk_api_ai_mode_switch(2), 0);
    EXPECT_EQ(chip_md_sensitivity(), before);
    EXPECT_EQ(tk_hdi_detect_path_built(), 1);
}

} // namespace

namespace {

// The baby-cry sensitivity 1..3 picks the sound-event level; anything else keeps it.
TEST(AiSound, SensitivityPicksTheLevel)
{
    struct {
        int sensitivity, level;
    } cases[] = {{1, 0}, {3, 2}, {0, 2}, {4, 2}, {-1, 2}, {2, 1}, {7, 1}};
    for (const auto &c : cases) {
        // Only the first field is set from the case; the rest are zeroed.
        tk_bcd_setting s = {c.sensitivity};
        EXPECT_EQ(tk_api_ai_bcd_set_sensitivity(&s), 0);
        tk_hdi_aed_param p = {};
        ASSERT_EQ(tk_hdi_aed_get_param(&p), 0);
        EXPECT_EQ(p.level, c.level) << "sensitivity " << c.sensitivity;
    }
    // A null record is refused with 16, and the level is left as it was.
    EXPECT_EQ(tk_api_ai_bcd_set_sensitivity(nullptr), 16);
    // The detector is idle here: the stop reports nothing to stop, and still 0.
    EXPECT_EQ(tk_api_ai_aed_stop(), 0);
}

} // namespace
