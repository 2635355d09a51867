// Detection control on the simulated chip, in-process: starts follow the enable
// settings and switch the other family off, a sensitivity set at run time
// reaches the chip at once, disabled sets pause and refuse, and stop-all gives
// the detection path back.
#include "hdi_detect_test.h"

#include "tk_api_ai_control.h"
#include "tk_api_ai_state.h"
#include "tk_hdi_aenc.h"
#include "tk_hdi_detect_path.h"
#include "tk_syscfg_keys.h"

#include "mi_vdf.h"

#include <gtest/gtest.h>

namespace {

// The motion sensitivity the chip holds on channel 0, or -1 without a channel.
int chip_md_sensitivity(void)
{
    MI_VDF_ChnAttr_t attr = {};
    if (MI_VDF_GetChnAttr(0, &attr) != MI_SUCCESS)
        return -1;
    return attr.stMdAttr.stMdDynamicParamsIn.sensitivity;
}

class AiControl : public ::testing::Test {
protected:
    static void SetUpTestSuite() { hdi_detect_env("test_ai_control"); }
    void SetUp() override { ASSERT_EQ(tk_api_ai_prepare(), 0); }
    void TearDown() override
    {
        EXPECT_EQ(tk_api_ai_stop_all(), 0);
        EXPECT_EQ(tk_hdi_detect_path_built(), 0);
    }
};

TEST_F(AiControl, MotionStartFollowsItsEnableAndSwitchesPersonOff)
{
    tk_api_syscfg_set_alm_motion_detect_enable(0);
    tk_api_syscfg_set_alm_human_shape_detect_enable(1);
    EXPECT_EQ(tk_api_ai_md_start(), 0);
    EXPECT_EQ(chip_md_sensitivity(), -1);
    EXPECT_EQ(tk_api_syscfg_get_alm_human_shape_detect_enable(), 1);

    tk_api_syscfg_set_alm_motion_detect_enable(1);
    tk_api_syscfg_set_alm_motion_detect_sensitivity(3);
    tk_api_syscfg_set_alm_face_detect_enable(1);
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
    ASSERT_EQ(tk_api_ai_md_resume(), 0);

    struct {
        int level, chip;
    } cases[] = {{1, 40}, {2, 60}, {3, 100}};
    for (const auto &c : cases) {
        tk_md_setting s = {};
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
    EXPECT_EQ(tk_api_ai_md_set(&off), 16);
    EXPECT_EQ(tk_ai_state_get().md.started, 0);
    EXPECT_EQ(tk_api_syscfg_get_alm_motion_detect_duration(), 33);
    EXPECT_EQ(tk_api_syscfg_get_alm_motion_detect_enable(), 0);
    EXPECT_EQ(chip_md_sensitivity(), 100);
    EXPECT_EQ(tk_api_ai_md_set(nullptr), 16);
}

TEST_F(AiControl, LineAndRegionSetsAreRefusedWithoutSensitivityButStored)
{
    tk_vg_rect_setting r = {};
    r.enable = 1, r.sensitivity = 0, r.enter_alarm_type = 4, r.dir = 2;
    EXPECT_EQ(tk_api_ai_vg_rect_set(&r), 16);
    EXPECT_EQ(tk_api_syscfg_get_alm_vg_rect_sensitivity(), 0);
    EXPECT_EQ(tk_api_syscfg_get_alm_vg_rect_enter_alarm_type(), 4);
    EXPECT_EQ(tk_api_syscfg_get_alm_vg_rect_dir(), 2);

    tk_api_ai_vg_line_resume();
    tk_vg_line_setting l = {};
    l.enable = 0, l.sensitivity = 2, l.dx0 = 9;
    EXPECT_EQ(tk_api_ai_vg_line_set(&l), 16);
    EXPECT_EQ(tk_ai_state_get().line.started, 0);
    EXPECT_EQ(tk_api_syscfg_get_alm_vg_line_enable(), 0);
}

TEST_F(AiControl, FamilySwitchRunsOneFamilyAtATime)
{
    tk_api_syscfg_set_alm_motion_detect_enable(1);
    ASSERT_EQ(tk_api_ai_md_start(), 0);
    ASSERT_NE(chip_md_sensitivity(), -1);

    tk_api_syscfg_set_alm_human_shape_detect_enable(1);
    ASSERT_EQ(tk_api_ai_mode_switch(0), 0);
    EXPECT_TRUE(hdi_wait_for([] { return hdi_task_running("hdi_pd_fd_task"); }, 2000));
    EXPECT_EQ(chip_md_sensitivity(), -1) << "the motion channel is gone";
    EXPECT_EQ(tk_api_syscfg_get_alm_motion_detect_enable(), 0);

    tk_api_syscfg_set_alm_motion_detect_enable(1);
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
        tk_bcd_setting s = {c.sensitivity};
        EXPECT_EQ(tk_api_ai_bcd_set_sensitivity(&s), 0);
        tk_hdi_aed_param p = {};
        ASSERT_EQ(tk_hdi_aed_get_param(&p), 0);
        EXPECT_EQ(p.level, c.level) << "sensitivity " << c.sensitivity;
    }
    EXPECT_EQ(tk_api_ai_bcd_set_sensitivity(nullptr), 16);
    // The detector is idle here: the stop reports nothing to stop, and still 0.
    EXPECT_EQ(tk_api_ai_aed_stop(), 0);
}

} // namespace
