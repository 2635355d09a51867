// Detection events and the sound-and-light alarm, in-process on a pinned clock:
// plan gates, watched cells, event intervals, person filtering and event typing,
// the alarm tick driven step by step (prompts, ONVIF begin/end, blinking, the
// alarm text to the sink), the cell codec against an independent encoding, and
// concurrent starts making one timer.
#include "tk_api_ai_alarm.h"
#include "tk_api_ai_alarm_internal.h"
#include "tk_api_ai_cells.h"
#include "tk_api_ai_control.h"
#include "tk_api_ai_state.h"
#include "tk_base64.h"
#include "tk_client_hooks.h"
#include "tk_jco_status.h"
#include "tk_os.h"
#include "tk_soft_timer.h"
#include "tk_syscfg.h"
#include "tk_syscfg_keys.h"
#include "tk_test_root.h"
#include "tk_wallclock.h"
#include "tov_timer.h"

#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

const uint32_t ALARM_SOUND = 0x20000030, WELCOME1 = 0x2000002b, MONITOR_AREA = 0x2000002c;
const time_t T0 = 1780315200; // 2026-06-01 12:00:00 UTC

/* What the alarm called out */

struct calls {
    std::mutex m;
    std::vector<int> events, begins, ends;
    std::vector<std::pair<uint32_t, int>> prompts;
    std::vector<std::string> texts;
    void clear()
    {
        std::lock_guard<std::mutex> lock(m);
        events.clear(), begins.clear(), ends.clear(), prompts.clear(), texts.clear();
    }
} seen;

int post_event(int type, const char *)
{
    std::lock_guard<std::mutex> lock(seen.m);
    seen.events.push_back(type);
    return 0;
}
void begin(const tk_alarm_info *i)
{
    std::lock_guard<std::mutex> lock(seen.m);
    seen.begins.push_back(i->event_type);
}
void end(const tk_alarm_info *i)
{
    std::lock_guard<std::mutex> lock(seen.m);
    seen.ends.push_back(i->event_type);
}
void prompt(uint32_t code, int type)
{
    std::lock_guard<std::mutex> lock(seen.m);
    seen.prompts.push_back({code, type});
}
void sink(const char *text, int length)
{
    std::lock_guard<std::mutex> lock(seen.m);
    seen.texts.emplace_back(text, length);
}

void pin(time_t t)
{
    struct timeval tv = {t, 0};
    tk_wallclock_pin(&tv);
}

// A cells text as the settings hold it, made without the codec under test: one
// literal group for every 50 bytes of the bit string.
std::string cells_text(const std::string &cells)
{
    unsigned char packed[51] = {49};
    for (size_t k = 0; k < cells.size() && k < TK_AI_CELL_COUNT; k++)
        if (cells[k] == '1')
            packed[1 + k / 8] |= 0x80 >> (k % 8);
    size_t n = 0;
    char *t = tk_base64_encode(packed, sizeof packed, &n);
    std::string s(t, n);
    tk_mem_free(t);
    return s;
}

std::string one_cell(int row, int col)
{
    std::string c(TK_AI_CELL_COUNT, '0');
    c[row * 22 + col] = '1';
    return c;
}

// A plan period of kind opened now for an hour, as the schedule engine does.
void open_plan(int kind, uint32_t start, uint32_t duration = 3600, int enable = 1)
{
    TimerRequest req = {kind, EVERYDAY_NOTIFY, 127, enable, 0};
    TimerNotifyInfo info = {};
    info.start = start, info.duration = duration, info.argument = enable, info.request = &req;
    tk_api_ai_alarm_timer_start_callback(&info);
}

// The alarm's monotonic clock, stepped by the tests: one tick every step_ms.
uint64_t tick_ms = 1000000;
int step_ms = 500;

void tick(void)
{
    tk_ai_alarm_tick_at(tick_ms);
    tick_ms += step_ms;
}

// Ticks the running alarm until it has freed its timer; the number of ticks.
int run_to_end(void)
{
    int n = 0;
    while (tk_api_ai_alarm_slot() >= 0 && n < 1000) {
        tick();
        n++;
    }
    return n;
}

tk_hdi_md_result md_box(int x, int y, int w, int h)
{
    tk_hdi_md_result r = {};
    r.count = 1;
    r.box[0] = {x, y, w, h};
    return r;
}

tk_hdi_pd_fd_result person(int w, int h, int flags = 1)
{
    tk_hdi_pd_fd_result r = {};
    r.flags = flags;
    r.count = 1;
    r.box[0] = {100, 100, w, h, 0, 1};
    return r;
}

class AiAlarm : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(tk_api_syscfg_module_init(), 0);
        // A soft tick far longer than any test: the tests step the alarm themselves.
        ASSERT_EQ(tk_soft_timer_init(600000), 0);
        static const tk_client_iot_ops iot = {nullptr, nullptr, nullptr, nullptr, nullptr, post_event};
        tk_client_iot_ops_register(&iot);
        static const tk_api_ai_alarm_hooks hooks = {begin, end, prompt};
        tk_api_ai_alarm_hooks_register(&hooks);
        tk_api_ai_set_alarm_text_sink(sink);
    }
    void SetUp() override
    {
        tk_api_ai_alarm_stop();
        tk_ai_state_clear();
        tk_ai_state &st = tk_ai_state_get();
        st.md.interval = st.od.interval = st.vg.interval = 360;
        tk_api_syscfg_set_sys_time_zone(0);
        tk_set_jco_connect_status(0);
        pin(T0);
        seen.clear();
        step_ms = 500;
    }
    void TearDown() override { tk_wallclock_pin(nullptr); }
};

TEST_F(AiAlarm, RegionOverlapTable)
{
    // Cell (row 2, column 3) spans pixels 262..349 x 120..180 of 1920x1080.
    std::string mask = one_cell(2, 3);
    struct {
        int x, y, w, h, fw, fh, touched;
        const char *what;
    } cases[] = {
        {270, 130, 20, 20, 1920, 1080, 1, "inside"},
        {300, 170, 300, 300, 1920, 1080, 1, "top-left corner in the cell"},
        {200, 100, 80, 40, 1920, 1080, 1, "bottom-right corner in the cell"},
        {100, 50, 400, 300, 1920, 1080, 1, "covers the cell"},
        {1000, 600, 50, 50, 1920, 1080, 0, "wholly in unwatched cells"},
        {0, 0, 100, 60, 1920, 1080, 0, "top-left unwatched cells"},
        {-200, -100, 520, 250, 1920, 1080, 1, "negative corner cut at the edge"},
        {-500, -500, 400, 300, 1920, 1080, 0, "wholly outside the picture"},
        {270, 130, 20, 20, 0, 0, 0, "frame size 0"},
        {55, 35, 5, 5, 352, 288, 1, "person picture"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(tk_api_ai_region_overlap(c.x, c.y, c.w, c.h, c.fw, c.fh, mask.c_str()), c.touched) << c.what;
}

TEST_F(AiAlarm, CellCodecAgainstAnIndependentEncoding)
{
    // Made by a separate PackBits encoder (runs of three or more as runs): row 0,
    // the diagonal (r, r) and the last cell watched.
    const char *fixture = "Mf///QAAAgAABAAACAAAEAAAIAAAQAAAgAABAAACAAAEAAAIAAAQAAAgAABAAACAAAEQ";
    std::string expected(TK_AI_CELL_COUNT, '0');
    for (int c = 0; c < 22; c++)
        expected[c] = '1';
    for (int r = 0; r < 18; r++)
        expected[22 * r + r] = '1';
    expected[TK_AI_CELL_COUNT - 1] = '1';
    char mask[TK_AI_CELL_COUNT + 1];
    ASSERT_EQ(tk_api_ai_cells_decode(fixture, mask), 0);
    EXPECT_EQ(std::string(mask), expected);

    // Pack and unpack round trips: runs of 2..129, literals up to 200, mixtures.
    std::vector<std::vector<unsigned char>> inputs = {
        {}, {7}, {1, 1}, std::vector<unsigned char>(128, 0xAA), std::vector<unsigned char>(129, 0x55), {1, 2, 2, 3}};
    std::vector<unsigned char> lit, mix;
    for (int i = 0; i < 200; i++)
        lit.push_back((unsigned char)i);
    for (int i = 0; i < 300; i++)
        mix.push_back((unsigned char)((i * 7919) % 13 < 5 ? 0xFF : i));
    inputs.push_back(lit);
    inputs.push_back(mix);
    for (const auto &in : inputs) {
        std::vector<unsigned char> packed(in.size() + in.size() / 128 + 2), out(in.size() + 1);
        int n = tk_api_ai_cells_pack(in.data(), (int)in.size(), packed.data(), (int)packed.size());
        ASSERT_GE(n, 0) << "within length + length / 128 + 1";
        int m = tk_api_ai_cells_unpack(packed.data(), n, out.data(), (int)out.size());
        ASSERT_EQ(m, (int)in.size());
        EXPECT_TRUE(std::equal(in.begin(), in.end(), out.begin())) << "size " << in.size();
    }
    // A run of 128 packs into two bytes, as the settings paths expect.
    std::vector<unsigned char> run(128, 0), packed(4);
    EXPECT_EQ(tk_api_ai_cells_pack(run.data(), 128, packed.data(), (int)packed.size()), 2);
}

TEST_F(AiAlarm, MotionWithinPlanWatchedCellsAndInterval)
{
    tk_api_syscfg_set_alm_motion_detect_enable(1);
    tk_ai_state &st = tk_ai_state_get();
    st.md.enable = 1;
    st.md.started = 1;
    tk_ai_mask_set(TK_AI_MASK_MD, cells_text(one_cell(2, 3)).c_str());
    tk_hdi_md_result watched = md_box(270, 130, 20, 20), unwatched = md_box(1000, 600, 50, 50);

    tk_api_ai_md_callback(&watched);
    EXPECT_EQ(tk_api_ai_alarm_slot(), -1) << "no plan period open";

    open_plan(TOV_TIMER_MOTION, T0 - 10);
    EXPECT_EQ(st.md.plan_end, (int)T0 + 3590);
    tk_api_ai_md_callback(&unwatched);
    EXPECT_EQ(tk_api_ai_alarm_slot(), -1) << "motion in unwatched cells";
    tk_api_ai_md_callback(&watched);
    EXPECT_GE(tk_api_ai_alarm_slot(), 0);
    EXPECT_EQ(seen.events, std::vector<int>{0});
    run_to_end();

    // 100 s later: the alarm again, but the cloud event waits out 360 s.
    pin(T0 + 100);
    tk_api_ai_md_callback(&watched);
    EXPECT_GE(tk_api_ai_alarm_slot(), 0);
    EXPECT_EQ(seen.events, std::vector<int>{0});
    run_to_end();
    pin(T0 + 360);
    tk_api_ai_md_callback(&watched);
    EXPECT_EQ(seen.events, (std::vector<int>{0, 0}));
    run_to_end();

    // A change of picture holds the event back for another interval.
    pin(T0 + 800);
    tk_api_ai_ipc_action(TK_IPC_ACTION_IMAGE_INVERSION);
    tk_api_ai_md_callback(&watched);
    EXPECT_EQ(seen.events.size(), 2u);
    run_to_end();

    // Paused, past the plan end, or with the plan ended: nothing.
    pin(T0 + 1300);
    tk_api_ai_md_pause();
    tk_api_ai_md_callback(&watched);
    EXPECT_EQ(tk_api_ai_alarm_slot(), -1);
    tk_api_ai_md_resume();
    tk_api_ai_plan_end_clear_kind(TOV_TIMER_MOTION);
    tk_api_ai_md_callback(&watched);
    EXPECT_EQ(tk_api_ai_alarm_slot(), -1);
    open_plan(TOV_TIMER_MOTION, T0 + 1300 - 3600);
    tk_api_ai_md_callback(&watched);
    EXPECT_EQ(tk_api_ai_alarm_slot(), -1) << "plan end reached";
    open_plan(TOV_TIMER_MOTION, T0 + 1300, 3600, 0);
    tk_api_ai_md_callback(&watched);
    EXPECT_EQ(tk_api_ai_alarm_slot(), -1) << "a disabled plan entry opens nothing";
    EXPECT_EQ(seen.events.size(), 2u);
}

// Each kind, in its own open plan, raises its own alarm, cloud event and text.
TEST_F(AiAlarm, EachKindRaisesItsOwnEventAndText)
{
    tk_api_syscfg_set_alm_vg_line_enable(1);
    tk_api_syscfg_set_alm_vg_rect_enable(1);
    tk_api_syscfg_set_alm_occlude_detect_enable(1);
    tk_api_syscfg_set_alm_human_shape_detect_enable(1);
    tk_api_syscfg_set_alm_motion_detect_enable(1);
    tk_ai_state_get().md.enable = 1;
    tk_ai_state_get().hd.level = 2;
    std::string all(TK_AI_CELL_COUNT, '1');
    tk_ai_mask_set(TK_AI_MASK_MD, cells_text(all).c_str());
    tk_ai_mask_set(TK_AI_MASK_HD, cells_text(all).c_str());
    tk_api_syscfg_set_sys_time_zone(8 * 3600 * 1000LL); // local 20:00:00
    tk_set_jco_connect_status(1);

    tk_hdi_md_result md = md_box(10, 10, 50, 50);
    tk_hdi_vg_result vg = {};
    tk_hdi_pd_fd_result pd = person(40, 80);
    struct {
        int plan, kind, event;
        std::function<void()> fire;
        const char *text;
    } cases[] = {
        {TOV_TIMER_MOTION, TOVALARM_MOTION, 0, [&] { tk_api_ai_md_callback(&md); }, "TYPE=MOTIONDETECT"},
        {TOV_TIMER_VG_LINE, TOVALARM_VG_LINE, 9, [&] { tk_api_ai_vg_line_callback(&vg); }, "TYPE=VGLINEDETECT"},
        {TOV_TIMER_VG_RECT, TOVALARM_VG_RECT, 10, [&] { tk_api_ai_vg_rect_callback(&vg); }, "TYPE=VGRECTDETECT"},
        {TOV_TIMER_OD, TOVALARM_OCCLUDE, 11, [&] { tk_api_ai_od_callback(nullptr); }, "TYPE=VIDEOSHIELD"},
        {TOV_TIMER_PD_FD, TOVALARM_HUMAN, 8, [&] { tk_api_ai_pd_fd_callback(&pd); }, "TYPE=HUMANDETECT"},
    };
    for (auto &c : cases) {
        seen.clear();
        tk_ai_state_get().vg.last_event = 0; // line and region share their interval
        c.fire();
        EXPECT_TRUE(seen.events.empty()) << c.text << " outside its plan";
        open_plan(c.plan, T0);
        c.fire();
        ASSERT_GE(tk_api_ai_alarm_slot(), 0) << c.text;
        EXPECT_EQ(seen.events, std::vector<int>{c.event}) << c.text;
        tick();
        EXPECT_EQ(seen.begins, std::vector<int>{c.kind}) << c.text;
        ASSERT_EQ(seen.texts.size(), 1u) << c.text;
        EXPECT_EQ(seen.texts[0], std::string(c.text) + "; DATE=2026-06-01 20:00:00;");
        run_to_end();
        EXPECT_EQ(seen.ends, std::vector<int>{c.kind}) << c.text;
    }

    // Without a LAN tool attached no text goes out; a manual alarm has none.
    tk_set_jco_connect_status(0);
    seen.clear();
    tk_alarm_info md_info = {TOVALARM_MOTION, 0}, manual = {TOVALARM_MANUAL, 0};
    tk_api_ai_sound_light_alarm(&md_info);
    tick();
    run_to_end();
    tk_set_jco_connect_status(1);
    tk_api_ai_manual_alarm(&manual);
    tick();
    run_to_end();
    EXPECT_TRUE(seen.texts.empty());
    EXPECT_EQ(tk_api_ai_alarm_text(&manual), 0);
}

TEST_F(AiAlarm, PersonEventTyping)
{
    tk_ai_state &st = tk_ai_state_get();
    st.hd.started = 1;
    st.hd.person_plan_end = st.hd.face_plan_end = (int)T0 + 86400;
    st.hd.level = 2;
    tk_ai_mask_set(TK_AI_MASK_HD, cells_text(std::string(TK_AI_CELL_COUNT, '1')).c_str());
    tk_hdi_pd_fd_result pd = person(40, 80);
    size_t log_from = tk_test_log_text().size();
    auto at = [&](time_t t) {
        pin(t);
        tk_api_ai_pd_fd_callback(&pd);
        run_to_end();
        return seen.events.size();
    };
    EXPECT_EQ(at(T0), 1u) << "the first detection sends (type 2)";
    time_t t1 = T0 + 200;
    EXPECT_EQ(at(t1), 2u) << "back after more than 10 s away (type 1)";
    for (time_t t = t1 + 5; t <= t1 + 195; t += 5)
        EXPECT_EQ(at(t), 2u) << "stayed in view, " << t - t1 << " s";
    EXPECT_EQ(at(t1 + 361), 3u) << "after 360 s (type 2)";
    EXPECT_EQ(seen.events, (std::vector<int>{8, 8, 8}));
    std::string log = tk_test_log_text().substr(log_from);
    EXPECT_EQ(tk_test_count(log, "post_event_type:2 "), 2);
    EXPECT_EQ(tk_test_count(log, "post_event_type:1 "), 1);
    // A person event also holds motion events back.
    EXPECT_EQ(st.md.last_event, (int)(t1 + 361));
}

TEST_F(AiAlarm, PersonLevelFilterAndConsecutiveRule)
{
    tk_ai_state &st = tk_ai_state_get();
    tk_ai_mask_set(TK_AI_MASK_HD, cells_text(std::string(TK_AI_CELL_COUNT, '1')).c_str());
    struct {
        int level, w, h, flags, alarm_at; // the result that starts the alarm, 0 none
        const char *what;
    } cases[] = {
        {0, 10, 30, 1, 3, "level 0: 10 x 30 passes from the third result"},
        {0, 40, 30, 1, 0, "level 0: 40 x 30 is too wide"},
        {1, 40, 30, 1, 3, "level 1: every box, from the third result"},
        {2, 40, 30, 1, 1, "level 2: at once"},
        {2, 40, 30, 0, 0, "no detection flag"},
    };
    for (const auto &c : cases) {
        tk_api_ai_alarm_stop();
        st.hd.count = 0;
        st.hd.started = 1;
        st.hd.person_plan_end = (int)T0 + 100;
        st.hd.level = c.level;
        tk_hdi_pd_fd_result r = person(c.w, c.h, c.flags);
        int started_at = 0;
        for (int n = 1; n <= 4 && !started_at; n++) {
            tk_api_ai_pd_fd_callback(&r);
            if (tk_api_ai_alarm_slot() >= 0)
                started_at = n;
        }
        EXPECT_EQ(started_at, c.alarm_at) << c.what;
    }
    // A result without persons restarts the count.
    tk_api_ai_alarm_stop();
    st.hd.count = 0, st.hd.level = 1;
    tk_hdi_pd_fd_result r = person(40, 30), none = {};
    tk_api_ai_pd_fd_callback(&r);
    tk_api_ai_pd_fd_callback(&r);
    tk_api_ai_pd_fd_callback(&none);
    tk_api_ai_pd_fd_callback(&r);
    EXPECT_EQ(tk_api_ai_alarm_slot(), -1);
}

TEST_F(AiAlarm, PersonBoxesTimeOutAfterThreeSeconds)
{
    tk_ai_state &st = tk_ai_state_get();
    st.hd.person_enable = 1, st.hd.people_frame = 1, st.hd.last_boxes = (int)T0 - 3;
    tk_api_ai_pd_box_timeout();
    EXPECT_EQ(st.hd.last_boxes, (int)T0 - 3);
    pin(T0 + 1);
    tk_api_ai_pd_box_timeout();
    EXPECT_EQ(st.hd.last_boxes, 0);
}

TEST_F(AiAlarm, ManualAlarmPromptsEndsAfterFiveSecondsAndFreesHalfASecondLater)
{
    tk_set_jco_connect_status(1);
    tk_alarm_info manual = {TOVALARM_MANUAL, 0};
    tk_api_ai_manual_alarm(&manual);
    int slot = tk_api_ai_alarm_slot();
    ASSERT_GE(slot, 0);
    for (int i = 0; i < 10; i++)
        tick();
    EXPECT_TRUE(seen.ends.empty()) << "still running at 4.5 s";
    tick(); // 5 s: the end
    EXPECT_EQ(seen.ends, std::vector<int>{TOVALARM_MANUAL});
    EXPECT_EQ(tk_api_ai_alarm_slot(), slot);
    tick(); // 5.5 s: freed
    EXPECT_EQ(tk_api_ai_alarm_slot(), -1);
    EXPECT_EQ(seen.prompts, (std::vector<std::pair<uint32_t, int>>{{ALARM_SOUND, 0}}));
    EXPECT_EQ(seen.begins, std::vector<int>{TOVALARM_MANUAL});
    EXPECT_TRUE(seen.texts.empty());
    // The slot really went back to the soft timers.
    int again = tk_soft_timer_add("probe", [](void *) {}, nullptr);
    EXPECT_EQ(again, slot);
    tk_soft_timer_del(again);
}

TEST_F(AiAlarm, TickPromptsDurationsAndBlinking)
{
    tk_ai_state &st = tk_ai_state_get();
    // Motion with duration 0 counts as 10 s: prompts at 0 s and 5 s.
    st.md.alarm_enable = 1, st.md.alarm_type = 2;
    tk_alarm_info md = {TOVALARM_MOTION, 0};
    tk_api_ai_sound_light_alarm(&md);
    int ticks = run_to_end();
    EXPECT_EQ(ticks, 20 + 11) << "10 s of prompting, 5 s of end phase";
    EXPECT_EQ(seen.prompts, (std::vector<std::pair<uint32_t, int>>{{MONITOR_AREA, 2}, {MONITOR_AREA, 2}}));
    EXPECT_EQ(seen.begins.size(), 1u);
    EXPECT_EQ(seen.ends.size(), 1u);

    // A running alarm is neither restarted nor extended by another start.
    seen.clear();
    st.line.duration = 2, st.line.btoa.enable = 1, st.line.btoa.type = 3;
    tk_alarm_info line = {TOVALARM_VG_LINE, 0};
    std::string before = tk_test_log_text();
    tk_api_ai_sound_light_alarm(&line);
    tick();
    tk_api_ai_sound_light_alarm(&line);
    ticks = 1 + run_to_end();
    EXPECT_EQ(ticks, 4 + 11);
    EXPECT_EQ(seen.prompts, (std::vector<std::pair<uint32_t, int>>{{WELCOME1, 3}}));
    EXPECT_EQ(seen.begins.size(), 1u);
    // The line shape changes colour on every prompting tick.
    std::string log = tk_test_log_text().substr(before.size());
    EXPECT_EQ(tk_test_count(log, "change_color :0 "), 2 + 11);
    EXPECT_EQ(tk_test_count(log, "change_color :1 "), 2);

    // Region intrusion: the direction chooses the prompt; alarm types map to codes.
    seen.clear();
    st.rect.duration = 1, st.rect.enter.enable = 0, st.rect.leave.enable = 1, st.rect.leave.type = 6;
    tk_alarm_info rect = {TOVALARM_VG_RECT, TOVALARM_DIR_ANY};
    tk_api_ai_sound_light_alarm(&rect);
    run_to_end();
    EXPECT_EQ(seen.prompts, (std::vector<std::pair<uint32_t, int>>{{0x2000002f, 6}}));
    const uint32_t codes[] = {ALARM_SOUND, 0x20000031, 0x2000002c, 0x2000002b, 0x2000002a,
                              0x20000029,  0x2000002f, 0x2000002d, 0x2000002e, ALARM_SOUND};
    for (int type = 0; type <= 9; type++)
        EXPECT_EQ(tk_api_ai_alarm_msg_code(type), codes[type]) << type;
}

// The soft timers call the tick at most once per soft tick, which may be longer
// than its 500 ms (600 ms on a 120 ms tick, 1020 ms in tovapp): a 10 s alarm
// still prompts at 0 s and 5 s, ends at 10 s and frees its timer 5 s later,
// each to within one tick.
TEST_F(AiAlarm, DurationAndPromptsHoldAtAnySoftTick)
{
    tk_ai_state &st = tk_ai_state_get();
    st.md.alarm_enable = 1, st.md.alarm_type = 2, st.md.duration = 10;
    for (int step : {500, 600, 1020}) {
        SCOPED_TRACE(step);
        seen.clear();
        step_ms = step;
        tk_alarm_info md = {TOVALARM_MOTION, 0};
        tk_api_ai_sound_light_alarm(&md);
        const uint64_t first = tick_ms;
        std::vector<int> prompt_at;
        int end_at = -1, freed_at = -1;
        while (tk_api_ai_alarm_slot() >= 0 && tick_ms - first < 60000) {
            size_t prompts = seen.prompts.size(), ends = seen.ends.size();
            int at = (int)(tick_ms - first);
            tick();
            if (seen.prompts.size() > prompts)
                prompt_at.push_back(at);
            if (seen.ends.size() > ends)
                end_at = at;
            if (tk_api_ai_alarm_slot() < 0)
                freed_at = at;
        }
        ASSERT_EQ(prompt_at.size(), 2u);
        EXPECT_EQ(prompt_at[0], 0);
        EXPECT_GE(prompt_at[1], 5000);
        EXPECT_LT(prompt_at[1], 5000 + step);
        EXPECT_GE(end_at, 10000) << "the end (ONVIF's end, Back lighting)";
        EXPECT_LT(end_at, 10000 + step) << "the end (ONVIF's end, Back lighting)";
        EXPECT_GE(freed_at, 15000);
        EXPECT_LT(freed_at, 15000 + step);
    }
}

// Detector threads and the cloud fire together: one timer, freed at the end.
TEST_F(AiAlarm, ConcurrentStartsMakeOneTimer)
{
    auto free_slots = [] {
        std::vector<int> taken;
        for (int s; (s = tk_soft_timer_add("probe", [](void *) {}, nullptr)) >= 0;)
            taken.push_back(s);
        for (int s : taken)
            tk_soft_timer_del(s);
        return (int)taken.size();
    };
    int free_before = free_slots();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([t] {
            tk_alarm_info info = {t == 3 ? TOVALARM_MANUAL : TOVALARM_OCCLUDE, 0};
            for (int i = 0; i < 1000; i++)
                tk_api_ai_sound_light_alarm(&info);
        });
    for (auto &t : threads)
        t.join();
    ASSERT_GE(tk_api_ai_alarm_slot(), 0);
    EXPECT_EQ(free_slots(), free_before - 1);
    run_to_end();
    EXPECT_EQ(free_slots(), free_before);
    EXPECT_EQ(seen.begins.size(), 1u);
    EXPECT_EQ(seen.ends.size(), 1u);
}

TEST_F(AiAlarm, PlanStartResumesEnabledKindsAndClearsEndThem)
{
    tk_ai_state &st = tk_ai_state_get();
    tk_api_syscfg_set_alm_human_shape_detect_enable(1);
    tk_api_syscfg_set_alm_face_detect_enable(0);
    tk_api_syscfg_set_alm_occlude_detect_enable(0);
    open_plan(TOV_TIMER_PD_FD, T0, 600);
    open_plan(TOV_TIMER_OD, T0, 600);
    EXPECT_EQ(st.hd.started, 1);
    EXPECT_EQ(st.hd.face, 0);
    EXPECT_EQ(st.hd.person_plan_end, (int)T0 + 600);
    EXPECT_EQ(st.hd.face_plan_end, (int)T0 + 600);
    EXPECT_EQ(st.od.started, 0) << "occlusion disabled: its plan opens, alarms stay off";
    EXPECT_EQ(st.od.plan_end, (int)T0 + 600);
    open_plan(TOV_TIMER_MOTION, T0, 600);
    tk_api_ai_plan_end_clear_kind(TOV_TIMER_OD);
    EXPECT_EQ(st.od.plan_end, 0);
    tk_api_ai_plan_end_clear_kind(TOV_TIMER_ALARM); // all of them
    EXPECT_EQ(st.md.plan_end, 0);
    EXPECT_EQ(st.hd.person_plan_end, 0);
    EXPECT_EQ(st.hd.face_plan_end, 0);
}

} // namespace
