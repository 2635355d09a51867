// Detection events and the sound-and-light alarm: the detectors' result
// callbacks decide, from the plan period, the watched cells and a minimum
// interval per event kind, whether a result is an alarm; an alarm lights the
// scene, prompts every 5 s on the main window for its duration, tells ONVIF its
// begin and end, hands its text to the RTSP extra channel and makes the line and
// region shapes blink; the cloud hears of it at most once per interval.
//
// Threads: the callbacks run on the detectors' tasks, the alarm tick on the
// soft-timer task ("UTim", with the soft-timer mutex held), plan starts on the
// schedule engine's task, the manual alarm on the cloud's. The detection state
// words are atomics (tk_api_ai_state.h). The running alarm is owned by one
// atomic flag: whoever takes it adds the soft timer, and the tick's end phase
// gives it back. No mutex is taken by both the start and the tick, since the
// tick runs inside the soft-timer mutex that the start takes to add the timer.
//
// Hooks: the ONVIF event calls and the main-window prompt are reached through
// tk_api_ai_alarm_hooks (defaults: logged once); the alarm text goes to the sink
// the stream set-up registers (default: none, the text is dropped).
#pragma once

#include "tk_alarm_info.h"
#include "tk_hdi_md.h"
#include "tk_hdi_pd.h"
#include "tov_timer.h"

#include <cstdint>

extern "C" {

/* Result callbacks (registered with the detectors through tk_api_ai_callbacks_register) */
int tk_api_ai_md_callback(tk_hdi_md_result *result);
int tk_api_ai_vg_line_callback(tk_hdi_vg_result *result);
int tk_api_ai_vg_rect_callback(tk_hdi_vg_result *result);
int tk_api_ai_od_callback(void *unused);
int tk_api_ai_pd_fd_callback(tk_hdi_pd_fd_result *result);
// Registers the five callbacks above with detection control.
void tk_api_ai_alarm_callbacks_install(void);

/* The sound-and-light alarm */
// Starts it for the record's kind (null ignored); an alarm already running is
// neither restarted nor extended.
void tk_api_ai_sound_light_alarm(const tk_alarm_info *info);
// The cloud's "ActivateAlarm" (kind TOVALARM_MANUAL).
void tk_api_ai_manual_alarm(const tk_alarm_info *info);
// One 500 ms step of the running alarm (the soft timer's callback; arg unused,
// the alarm keeps its own copy of the record).
void tk_api_ai_alarm_tick(void *arg);
// The soft-timer slot of the running alarm, -1 when none runs.
int tk_api_ai_alarm_slot(void);
// Frees a running alarm's timer at once (stop order); its ONVIF end is sent.
void tk_api_ai_alarm_stop(void);
// Main-window message of a voice-prompt type (1..8; others the alarm sound).
uint32_t tk_api_ai_alarm_msg_code(int alarm_type);

typedef struct {
    void (*event_begin)(const tk_alarm_info *info); // ONVIF event begins
    void (*event_end)(const tk_alarm_info *info);   // ONVIF event ends
    // Posts (code, alarm type, 0, 0, 0) to the main window (256).
    void (*prompt)(uint32_t code, int alarm_type);
} tk_api_ai_alarm_hooks;
// Null members keep (or get back) their default, which logs once that the
// service is absent. The table is copied.
void tk_api_ai_alarm_hooks_register(const tk_api_ai_alarm_hooks *hooks);

/* Alarm text */
typedef void (*tk_api_ai_alarm_text_sink)(const char *text, int length);
void tk_api_ai_set_alarm_text_sink(tk_api_ai_alarm_text_sink sink);
// Builds the kind's text with the local date and hands it to the sink. Returns
// the text length, 0 for kinds without a text.
int tk_api_ai_alarm_text(const tk_alarm_info *info);
// The text into buf (at most len - 1 characters): its length, 0 when none.
int tk_api_ai_alarm_text_format(const tk_alarm_info *info, char *buf, int len);

/* Plans (the schedule engine's start callbacks and the plan-end clears) */
// info->request->kind is the plan kind 5..9; info->argument the enable word.
int tk_api_ai_alarm_timer_start_callback(TimerNotifyInfo *info);
int tk_api_ai_timer_start_callback(TimerNotifyInfo *info);
void tk_api_ai_md_plan_end_clear(void);
void tk_api_ai_hd_plan_end_clear(void);
void tk_api_ai_vg_line_plan_end_clear(void);
void tk_api_ai_vg_rect_plan_end_clear(void);
void tk_api_ai_od_plan_end_clear(void);
void tk_api_ai_plan_end_clear_all(void);
// The plans' hook: kind 5..9 clears that kind, 0 (alarm) clears them all.
void tk_api_ai_plan_end_clear_kind(int kind);

/* Other */
enum { TK_IPC_ACTION_IRCUT_CHANGE = 0, TK_IPC_ACTION_PTZ_MOTON = 1, TK_IPC_ACTION_IMAGE_INVERSION = 2 };
// The picture or the view changed: no motion event for the next interval.
void tk_api_ai_ipc_action(int action);
// Called on each OSD pass: person boxes older than 3 s are cleared.
void tk_api_ai_pd_box_timeout(void);
// 1 when the box (on a frame_w x frame_h picture) touches a watched cell of mask.
int tk_api_ai_region_overlap(int x, int y, int w, int h, int frame_w, int frame_h, const char *mask);

} // extern "C"
