// Person detection on the simulated chip, in-process: the task's frame
// difference, crop, conversion and network run on real pictures of the
// detection path; the chip's network answers with the scene's person objects it
// is shown (with the confidence the test gives them), so the boxes the callback
// gets show whether the gate, the crop and the mapping back are right.
#include "hdi_detect_test.h"

#include "tk_hdi_detect_path.h"
#include "tk_hdi_md.h"
#include "tk_hdi_pd.h"

#include "misim.h"
#include "tk_os.h"
#include "tk_syscfg_keys.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <mutex>
#include <vector>

namespace {

std::mutex rec_mu;
std::vector<tk_hdi_pd_fd_result> results;
std::vector<tk_hdi_md_result> md_results;

int on_person(tk_hdi_pd_fd_result *r)
{
    std::lock_guard<std::mutex> lock(rec_mu);
    results.push_back(*r);
    return 0;
}

int on_motion(tk_hdi_md_result *r)
{
    std::lock_guard<std::mutex> lock(rec_mu);
    md_results.push_back(*r);
    return 0;
}

std::vector<tk_hdi_pd_fd_result> recorded(void)
{
    std::lock_guard<std::mutex> lock(rec_mu);
    return results;
}

size_t md_count(void)
{
    std::lock_guard<std::mutex> lock(rec_mu);
    return md_results.size();
}

void clear_records(void)
{
    std::lock_guard<std::mutex> lock(rec_mu);
    results.clear();
    md_results.clear();
}

// Waits out the answers for where the persons stood before, then forgets them:
// on a loaded machine one can come late and must not be taken for the next.
void settle(void)
{
    hdi_sleep_ms(700);
    for (int i = 0, n = -1; i < 10 && n != (int)recorded().size(); i++) {
        n = (int)recorded().size();
        hdi_sleep_ms(400);
    }
    clear_records();
}

struct Rect {
    int x, y, w, h; // 1920x1080
};

// Two places side by side in the bars (the person shows against them), large
// enough for the network's smallest person (16384 square pixels of 352x288).
const Rect kLeft = {150, 100, 660, 690}, kRight = {1050, 100, 660, 690};

class PersonDetection : public ::testing::Test {
protected:
    static void SetUpTestSuite() { hdi_detect_env("test_hdi_pd"); }
    void SetUp() override
    {
        hdi_detect_scene_clear();
        clear_records();
    }
    void TearDown() override
    {
        tk_hdi_pd_fd_stop();
        tk_hdi_pd_fd_term(nullptr);
        vdf_vpe_uinit();
        EXPECT_EQ(tk_hdi_detect_path_built(), 0);
        EXPECT_FALSE(hdi_task_running("hdi_pd_fd_task"));
        hdi_detect_scene_clear();
    }
    void start(int level)
    {
        tk_hdi_pd_fd_cb_holder holder = {on_person};
        tk_pd_fd_config cfg = {1, 1, level, 0, 0, 0};
        ASSERT_EQ(tk_hdi_pd_fd_init(&holder, &cfg), 0);
        ASSERT_EQ(tk_hdi_pd_fd_start(), 0);
    }
    // A person of the confidence standing at from, then stepping to to.
    void step(float confidence, const Rect &from, const Rect &to)
    {
        ASSERT_EQ(misim_object_set(1, MISIM_OBJ_PERSON, from.x, from.y, from.w, from.h, confidence), 0);
        settle();
        ASSERT_EQ(misim_object_set(1, MISIM_OBJ_PERSON, to.x, to.y, to.w, to.h, confidence), 0);
    }
};

// The box mapped back into the 1920x1080 frame is where the person stands; a
// detection-picture pixel is 5.5 x 3.75 units, and the box is one pixel
// narrower than the person (right - left - 1).
void expect_at(const tk_hdi_pd_fd_box &b, const Rect &r)
{
    EXPECT_EQ(b.cls, 1);
    EXPECT_NEAR(b.x * 1920 / 352, r.x, 12);
    EXPECT_NEAR(b.y * 1080 / 288, r.y, 8);
    EXPECT_NEAR(b.width * 1920 / 352, r.w, 17);
    EXPECT_NEAR(b.height * 1080 / 288, r.h, 12);
}

TEST(PersonDetectionInit, NeedsACallback)
{
    tk_pd_fd_config cfg = {1, 1, 1, 0, 0, 0};
    tk_hdi_pd_fd_cb_holder none = {nullptr};
    EXPECT_EQ(tk_hdi_pd_fd_init(nullptr, &cfg), 16);
    EXPECT_EQ(tk_hdi_pd_fd_init(&none, &cfg), 16);
    EXPECT_EQ(tk_hdi_pd_fd_start(), 16) << "not initialised";
    EXPECT_EQ(tk_hdi_pd_fd_stop(), 0);
    EXPECT_EQ(tk_hdi_pd_fd_term(nullptr), 0);
}

TEST_F(PersonDetection, APersonAboveTheLevelsThresholdIsBoxedWhereItStands)
{
    // Level 1 takes persons of confidence 0.6 and above.
    struct Case {
        const char *what;
        float confidence;
        int night;
        bool found;
    } cases[] = {
        {"day model, above", 0.7f, 0, true},
        {"day model, below", 0.5f, 0, false},
        {"night model, above", 0.7f, 1, true},
    };
    start(1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        tk_hdi_pd_fd_set_night(c.night);
        step(c.confidence, kLeft, kRight);
        if (!c.found) {
            hdi_sleep_ms(1500);
            EXPECT_TRUE(recorded().empty());
            continue;
        }
        ASSERT_TRUE(hdi_wait_for([] { return !recorded().empty(); }, 3000));
        tk_hdi_pd_fd_result r = recorded()[0];
        EXPECT_EQ(r.flags, 1);
        ASSERT_EQ(r.count, 1);
        expect_at(r.box[0], kRight);
        // Standing still: nothing moves, the network is not asked again.
        hdi_sleep_ms(600);
        size_t n = recorded().size();
        hdi_sleep_ms(1000);
        EXPECT_EQ(recorded().size(), n) << "still";
    }
}

TEST_F(PersonDetection, APictureChangingEverywhereIsNotSearched)
{
    start(2);
    ASSERT_EQ(misim_object_set(1, MISIM_OBJ_PERSON, kLeft.x, kLeft.y, kLeft.w, kLeft.h, 0.9f), 0);
    settle();
    misim_set_light(0.1f); // every pixel changes at once
    hdi_sleep_ms(1200);
    EXPECT_TRUE(recorded().empty());
    // A step of the same person is found in the dim picture.
    ASSERT_EQ(misim_object_set(1, MISIM_OBJ_PERSON, kRight.x, kRight.y, kRight.w, kRight.h, 0.9f), 0);
    EXPECT_TRUE(hdi_wait_for([] { return !recorded().empty(); }, 3000));
}

TEST_F(PersonDetection, ANewLevelRecreatesTheNetworkWithItsThreshold)
{
    start(1);
    step(0.55f, kLeft, kRight); // below level 1's 0.6
    hdi_sleep_ms(1200);
    EXPECT_TRUE(recorded().empty());
    tk_pd_fd_config cfg = {1, 1, 2, 0, 0, 0};
    ASSERT_EQ(tk_hdi_pd_fd_set(&cfg), 0); // re-created at 0.5
    step(0.55f, kRight, kLeft);
    ASSERT_TRUE(hdi_wait_for([] { return !recorded().empty(); }, 3000));
    expect_at(recorded()[0].box[0], kLeft);
    step(0.45f, kLeft, kRight); // 0.4 is level 2's threshold only at initialisation
    hdi_sleep_ms(1200);
    EXPECT_TRUE(recorded().empty());
}

TEST_F(PersonDetection, SevenPersonsGiveFiveBoxes)
{
    start(1);
    auto place = [](int x0) {
        for (int i = 0; i < 7; i++)
            ASSERT_EQ(misim_object_set(i + 1, MISIM_OBJ_PERSON, x0 + 60 * i, 60, 491, 712, 0.7f + 0.02f * i), 0);
    };
    place(100);
    settle();
    place(1000);
    ASSERT_TRUE(hdi_wait_for([] { return !recorded().empty(); }, 3000));
    tk_hdi_pd_fd_result r = recorded()[0];
    ASSERT_EQ(r.count, 5);
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(r.box[i].cls, 1);
        EXPECT_GE(r.box[i].x * 1920 / 352, 1000 - 12);
    }
}

TEST_F(PersonDetection, FirstMainWaitsThirtySecondsBeforeTheFirstDetection)
{
    tk_api_syscfg_set_alm_human_shape_first_main(1);
    tk_sleep_scale_set(10); // the task's 30 s pass in 3 s
    start(1);
    step(0.9f, kLeft, kRight);
    hdi_sleep_ms(1500);
    EXPECT_TRUE(recorded().empty()) << "within the first 30 s";
    hdi_sleep_ms(1500);
    step(0.9f, kRight, kLeft);
    EXPECT_TRUE(hdi_wait_for([] { return !recorded().empty(); }, 3000)) << "after them";
    tk_sleep_scale_set(1);
    tk_api_syscfg_set_alm_human_shape_first_main(0);
}

TEST_F(PersonDetection, TheSharedPathSurvivesEitherUserStopping)
{
    start(1);
    ASSERT_EQ(tk_hdi_md_init(), 0);
    tk_hdi_md_set_callback(on_motion);
    ASSERT_EQ(tk_hdi_md_start(), 0);
    // The person detector's task takes its reference when it runs: a person
    // found shows that it holds the path.
    step(0.9f, kLeft, kRight);
    ASSERT_TRUE(hdi_wait_for([] { return !recorded().empty(); }, 3000));
    // The video detectors stop: the person detector keeps its pictures.
    ASSERT_EQ(vdf_vpe_uinit(), 0);
    EXPECT_EQ(tk_hdi_detect_path_built(), 1);
    step(0.9f, kRight, kLeft);
    ASSERT_TRUE(hdi_wait_for([] { return !recorded().empty(); }, 3000));
    expect_at(recorded()[0].box[0], kLeft);

    // The person detector stops under a running motion detector.
    ASSERT_EQ(tk_hdi_md_start(), 0);
    ASSERT_EQ(tk_hdi_pd_fd_stop(), 0);
    EXPECT_EQ(tk_hdi_detect_path_built(), 1);
    step(0.9f, kLeft, kRight);
    EXPECT_TRUE(hdi_wait_for([] { return md_count() > 0; }, 2000)) << "motion still seen";
    hdi_sleep_ms(600);
    EXPECT_TRUE(recorded().empty()) << "person detector stopped";
    ASSERT_EQ(vdf_vpe_uinit(), 0);
    EXPECT_EQ(tk_hdi_detect_path_built(), 0);
}

TEST_F(PersonDetection, StartStopAndTermCyclesWhileAPersonMoves)
{
    ASSERT_EQ(misim_object_set(1, MISIM_OBJ_PERSON, 200, 150, 660, 690, 0.9f), 0);
    ASSERT_EQ(misim_object_velocity(1, 8, 0), 0);
    tk_hdi_pd_fd_cb_holder holder = {on_person};
    tk_pd_fd_config cfg = {1, 1, 1, 0, 0, 0};
    for (int i = 0; i < 12; i++) {
        ASSERT_EQ(tk_hdi_pd_fd_init(&holder, &cfg), 0);
        for (int j = 0; j < 2; j++) {
            ASSERT_EQ(tk_hdi_pd_fd_start(), 0);
            EXPECT_TRUE(hdi_task_running("hdi_pd_fd_task"));
            hdi_sleep_ms(i % 4 == 0 ? 600 : 30);
            tk_hdi_pd_fd_set_night(j);
            ASSERT_EQ(tk_hdi_pd_fd_stop(), 0);
            EXPECT_FALSE(hdi_task_running("hdi_pd_fd_task"));
            EXPECT_EQ(tk_hdi_detect_path_built(), 0);
        }
        ASSERT_EQ(tk_hdi_pd_fd_start(), 0);
        ASSERT_EQ(tk_hdi_pd_fd_term(nullptr), 0) << "term stops a running task first";
        EXPECT_FALSE(hdi_task_running("hdi_pd_fd_task"));
    }
    EXPECT_FALSE(recorded().empty()) << "it detected in between";
}

} // namespace
