// The sound-and-light alarm: its start, its 500 ms tick (prompts every 5 s for the
// kind's duration, ONVIF begin and end, the alarm text, blinking shapes), and the
// hooks it calls out through.
//
// The soft timers call the tick at most once per soft tick, which may be longer
// than the 500 ms asked for (1020 ms in tovapp). So the alarm counts its 500 ms
// periods by the monotonic time since its first tick, not by the calls: its
// duration, prompts and end phase hold to within one soft tick at any tick.
#include "tk_api_ai_alarm.h"
#include "tk_api_ai_alarm_internal.h"
#include "tk_api_ai_state.h"

#include "tk_daynight.h"
#include "tk_jco_status.h"
#include "tk_log.h"
#include "tk_osd_shape.h"
#include "tk_soft_timer.h"
#include "tk_wallclock.h"

#include <atomic>

namespace {

const int PERIOD_MS = 500;
const int PROMPT_PERIODS = 10; // every 5 s
const int END_PERIODS = 10;    // the end phase: 5 s, one period for person and manual alarms
const uint32_t ALARM_SOUND = 0x20000030;

// The running alarm. `running` is taken with a compare-exchange before the timer
// is added and given back by the tick's end phase, so two detector threads
// firing together start one timer, never two (a second, forgotten timer would
// prompt for ever and leak its slot). No mutex is shared between start and
// tick: the tick runs inside the soft-timer mutex that the start takes to add
// the timer, and a lock of ours around both would invert that order.
std::atomic<bool> running{false};
std::atomic<int> slot{-1};
// The running alarm's progress, written by its ticks (and reset with the timer):
// calls so far, monotonic ms of the first, prompts given, and the period in
// which the end phase began (-1 before it).
std::atomic<int> calls{0}, prompts{0}, end_from{-1};
std::atomic<uint64_t> first_ms{0};
// Written by the start before the timer exists, read by the tick: the
// soft-timer mutex taken by the add and by every tick orders the two.
tk_alarm_info record;

/* Hooks */

std::atomic<bool> onvif_absent_logged{false}, prompt_absent_logged{false};

void absent_once(std::atomic<bool> &logged, const char *what)
{
    if (!logged.exchange(true))
        tk_log_error("%s: not in this build", what);
}

void onvif_absent(const tk_alarm_info *)
{
    absent_once(onvif_absent_logged, "onvif events (tk_onvif_event_begin/end)");
}

void prompt_absent(uint32_t, int)
{
    absent_once(prompt_absent_logged, "main window prompt");
}

std::atomic<void (*)(const tk_alarm_info *)> hook_begin{onvif_absent}, hook_end{onvif_absent};
std::atomic<void (*)(uint32_t, int)> hook_prompt{prompt_absent};

/* Prompts */

tk_ai_state &st(void)
{
    return tk_ai_state_get();
}

// The prompt type of an alarm kind, or -1 for none (its alarm is not enabled).
int prompt_type(const tk_alarm_info &r)
{
    auto enabled = [](const tk_ai_alarm_words &w) { return w.enable.load() == 1; };
    switch (r.event_type) {
    case TOVALARM_MOTION: return st().md.alarm_enable == 1 ? st().md.alarm_type.load() : -1;
    case TOVALARM_HUMAN: return st().hd.alarm_enable == 1 ? st().hd.alarm_type.load() : -1;
    case TOVALARM_OCCLUDE: return st().od.alarm_enable == 1 ? st().od.alarm_type.load() : -1;
    case TOVALARM_VG_LINE:
        if (enabled(st().line.atob))
            return st().line.atob.type;
        return enabled(st().line.btoa) ? st().line.btoa.type.load() : -1;
    case TOVALARM_VG_RECT:
        if (r.direction == TOVALARM_DIR_ENTER)
            return st().rect.enter.type;
        if (r.direction == TOVALARM_DIR_LEAVE)
            return st().rect.leave.type;
        if (enabled(st().rect.enter))
            return st().rect.enter.type;
        return enabled(st().rect.leave) ? st().rect.leave.type.load() : -1;
    default: return -1;
    }
}

void prompt(const tk_alarm_info &r)
{
    auto post = hook_prompt.load();
    switch (r.event_type) {
    case TOVALARM_MOTION:
    case TOVALARM_HUMAN:
    case TOVALARM_VG_LINE:
    case TOVALARM_VG_RECT:
    case TOVALARM_OCCLUDE:
        if (int type = prompt_type(r); type >= 0)
            post(tk_api_ai_alarm_msg_code(type), type);
        return;
    case TOVALARM_MANUAL:
        tk_log_info("TOVALARM_MANUAL");
        post(ALARM_SOUND, 0);
        return;
    default:
        tk_log_info("event_type not switch");
        post(ALARM_SOUND, 0);
    }
}

void light(const tk_alarm_info &r)
{
    if (r.event_type == TOVALARM_MOTION) {
        if (!running)
            tk_daynight_state_set(0);
    } else if (r.event_type == TOVALARM_MANUAL) {
        tk_log_info("alarm_info->event_type == TOVALARM_MANUAL ");
        tk_daynight_manual_alarm_set(TK_DN_MANUAL_ALARM);
    } else {
        tk_daynight_state_set(r.event_type);
    }
}

// Frees the timer of whoever still holds the slot; true for that caller.
bool free_timer(void)
{
    int s = slot.exchange(-1);
    if (s < 0)
        return false;
    tk_soft_timer_del(s);
    calls = 0;
    prompts = 0;
    end_from = -1;
    running = false;
    return true;
}

// The end phase from period i on: ONVIF's end at once, the timer freed 5 s
// later (one period later for person and manual alarms).
void end_phase(const tk_alarm_info &r, int i)
{
    int from = end_from;
    if (from < 0) {
        end_from = i;
        tk_log_info("Back lighting");
        hook_end.load()(&r);
        return;
    }
    bool short_end = r.event_type == TOVALARM_HUMAN || r.event_type == TOVALARM_MANUAL;
    if (i - from < (short_end ? 1 : END_PERIODS))
        return;
    tk_log_info("sleep 5");
    free_timer();
}

} // namespace

int tk_ai_alarm_duration(int kind)
{
    const std::atomic<int> *d = nullptr;
    switch (kind) {
    case TOVALARM_MOTION: d = &st().md.duration; break;
    case TOVALARM_HUMAN: d = &st().hd.duration; break;
    case TOVALARM_VG_LINE: d = &st().line.duration; break;
    case TOVALARM_VG_RECT: d = &st().rect.duration; break;
    case TOVALARM_OCCLUDE: d = &st().od.duration; break;
    case TOVALARM_MANUAL: return 5;
    default: return 10;
    }
    int v = *d;
    if (v > 0)
        return v;
    tk_log_debug("while_time == 0");
    return 10;
}

extern "C" {

uint32_t tk_api_ai_alarm_msg_code(int alarm_type)
{
    static const uint32_t codes[] = {
        0,          // 0: the alarm sound
        0x20000031, // 1 SMM_SYS_PROMPT_SOUND
        0x2000002c, // 2 SMM_SYS_MONITOR_AREA
        0x2000002b, // 3 SMM_SYS_WELCOME1
        0x2000002a, // 4 SMM_SYS_HELLO
        0x20000029, // 5 SMM_SYS_BYE
        0x2000002f, // 6 SMM_SYS_DANGER_AREA
        0x2000002d, // 7 SMM_SYS_NO_PARKING
        0x2000002e, // 8 SMM_SYS_DEEP_WATER
    };
    if (alarm_type < 1 || alarm_type > 8)
        return ALARM_SOUND;
    return codes[alarm_type];
}

void tk_api_ai_alarm_hooks_register(const tk_api_ai_alarm_hooks *hooks)
{
    tk_api_ai_alarm_hooks h = hooks ? *hooks : tk_api_ai_alarm_hooks{};
    hook_begin = h.event_begin ? h.event_begin : onvif_absent;
    hook_end = h.event_end ? h.event_end : onvif_absent;
    hook_prompt = h.prompt ? h.prompt : prompt_absent;
}

void tk_api_ai_sound_light_alarm(const tk_alarm_info *info)
{
    if (!info)
        return;
    light(*info);
    bool idle = false;
    if (!running.compare_exchange_strong(idle, true))
        return; // neither restarted nor extended
    tk_log_info("alarm type:%d", (int)info->event_type);
    record = *info;
    calls = 0;
    prompts = 0;
    end_from = -1;
    int s = tk_soft_timer_add("sound light alarm timer", tk_api_ai_alarm_tick, &record);
    // Only a slot number is a slot: a failure code must never be modified or
    // deleted later as if it were someone's timer.
    if (s < 0 || s >= TK_SOFT_TIMER_MAX) {
        tk_log_error("sound light alarm timer: no soft timer (%d)", s);
        running = false;
        return;
    }
    slot = s;
    if (tk_soft_timer_modify(s, 0, PERIOD_MS) != 0) {
        tk_log_error("sound light alarm timer: modify failed");
        free_timer();
    }
}

void tk_api_ai_manual_alarm(const tk_alarm_info *info)
{
    tk_api_ai_sound_light_alarm(info);
}

void tk_api_ai_alarm_tick(void *)
{
    tk_ai_alarm_tick_at(tk_monotonic_ms());
}

int tk_api_ai_alarm_slot(void)
{
    return slot;
}

void tk_api_ai_alarm_stop(void)
{
    tk_alarm_info r = record;
    if (free_timer())
        hook_end.load()(&r);
}

} // extern "C"

void tk_ai_alarm_tick_at(uint64_t now_ms)
{
    const tk_alarm_info r = record;
    int n = calls++;
    if (n == 0)
        first_ms = now_ms;
    uint64_t since = now_ms - first_ms;
    int i = (int)(since / PERIOD_MS); // 500 ms periods since the first tick
    tk_log_debug("alarm type:%d  i %d", (int)r.event_type, i);
    if (n == 0) {
        hook_begin.load()(&r);
        if (tk_get_jco_connect_status() == 1)
            tk_api_ai_alarm_text(&r);
    }
    bool ending = end_from >= 0 || i / 2 >= tk_ai_alarm_duration(r.event_type);
    // The shapes change colour on every tick and end in colour 0.
    if (r.event_type == TOVALARM_VG_LINE || r.event_type == TOVALARM_VG_RECT)
        tk_osd_vg_change_color(ending ? 0 : n % 2);
    if (ending) {
        end_phase(r, i);
        return;
    }
    // A prompt in each 5 s from the first tick, however late the tick comes.
    if (i / PROMPT_PERIODS >= prompts) {
        prompts = i / PROMPT_PERIODS + 1;
        prompt(r);
    }
}
