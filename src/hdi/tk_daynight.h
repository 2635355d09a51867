// Day/night control: decides when the camera switches between day and night
// (light sensing, forced, or a daily window) and drives the whole switch: IR-cut
// filter, infrared and white lights, grey picture, tuning file, exposure limit,
// GOP. Two tasks: "photosensitive_task" polls the processor every 200 ms and
// applies the mode; "photosensitive_task_ex" dims the white light and flashes
// it on a manual alarm.
//
// Threads and stop: both tasks are created by tk_api_photosensitive_task_start
// and stopped by tk_api_photosensitive_stop (stop request, then join); the light
// task also leaves its loop once the encoder layer is marked uninitialised.
// Locks: none of its own. The state words (mode, request state, manual-alarm
// flag, brightness, the settings copy) are atomics written by one side and read
// by the other; light and GPIO access is serialised by the board layer, tuning
// loads by the processor layer. The state callback is called on the task that
// switches, holding no lock.
#pragma once

#include <cstdint>

extern "C" {

// The settings record exchanged with the cloud, the web and the settings service.
typedef struct tk_photosensitive_parm {
    int light_capability; // get only
    uint8_t has_fill_mode;
    int fill_mode; // 0 full colour, 1 infrared, 2 smart
    uint8_t has_fill_duration;
    int fill_duration; // seconds
    uint8_t has_auto_adj;
    int auto_adj;
    uint8_t has_brightness;
    int brightness; // 0..100
    uint8_t has_on_sensitivity;
    int on_sensitivity;
    uint8_t has_off_sensitivity;
    int off_sensitivity;
    uint8_t has_ircut_mode;
    int ircut_mode; // 0 automatic, 1 forced night, 2 forced day, 3 timer
    uint8_t has_timer;
    int timer_start, timer_end; // local seconds of the day
} tk_photosensitive_parm;

// State callback: kind 0 day, 1 infrared night, 2 white light on.
typedef void (*tk_photosensitive_cb)(int kind, int one, int brightness);

// Request states: 8 idle; any other value asks for the white light (alarm).
#define TK_DN_REQUEST_IDLE 8
#define TK_DN_MANUAL_ALARM 7

int tk_api_photosensitive_init(void);
// Creates both tasks; flag 1: six dark polls switch to night (else 51). 0, or 16.
int tk_api_photosensitive_task_start(int start_flag);
// Asks both tasks to stop and joins them.
void tk_api_photosensitive_stop(void);
void tk_api_photosensitive_set_callback(tk_photosensitive_cb fn);
// def 1: the factory defaults. 0, or 16 for a null record.
int tk_api_get_photosensitive_parm(tk_photosensitive_parm *out, int def);
// Whether the camera can hold the present fields: modes and numbers within
// tk_setting_limits.h, a fill mode this product's lights have (one that has a
// single mode forces it), a window that is a period of the day
// (tk_api_plan_times_valid). 1, or 0 (logged).
int tk_api_photosensitive_parm_fits(const tk_photosensitive_parm *in);
// Stores the present fields and reloads the process copy: 0; 16 for null or a
// record that does not fit, with nothing stored.
int tk_api_set_photosensitive_parm(const tk_photosensitive_parm *in);
// Whether in carries a night window other than the stored one: 1, else 0. The
// night-mode plan follows the window and is written again only when it changed
// (written, an unchanged window's plan would be made, or moved to this week).
int tk_api_photosensitive_window_changed(const tk_photosensitive_parm *in);
// Applies one state: night 1 with variant 1 infrared night, variant 0 full-colour
// night; night 0 with variant 1 or 2 day.
int tk_api_photosensitive_timer(int night, int variant);
void tk_daynight_light_mode_set(int mode);
void tk_daynight_state_set(int state);
void tk_daynight_manual_alarm_set(int flag);

// The cloud hears of a new fill-light mode or duration ("FillLight") or day/night
// mode ("DayNightMode"), read from the stored settings; default: logged.
void tk_daynight_report_register(void (*fn)(const char *property));

} // extern "C"
