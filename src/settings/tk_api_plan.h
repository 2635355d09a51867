// Plans: the week plans that the cloud and the local services exchange, an array
// of {DayOfWeek, BeginTime, EndTime, RepeatDays, Enable} per plan kind, and the
// seven-day strategy texts of the detection kinds, turned into schedule entries
// and back. One plan mutex serialises the plan operations.
#pragma once

#include "tov_timer.h"

#include <cjson/cJSON.h>

extern "C" {

#define TK_PLAN_MAX_ITEMS 15
// Every hour of every day (mask 0x80FFFFFF), the detection kinds' default.
#define TK_PLAN_ALL_HOURS                                                                                       \
    "0:2164260863,1:2164260863,2:2164260863,3:2164260863,4:2164260863,5:2164260863,6:2164260863"

// The name under which a kind's plan array arrives, or NULL (kinds 4, 10, others).
const char *tk_api_plan_name(int kind);

// Plan times are seconds of the local day: 1 for a begin within the day and an
// end within the next (a period may run overnight), else 0.
int tk_api_plan_times_valid(long long begin, long long end);

// Every setter below checks and builds the kind's whole new schedule before the
// old one goes (tov_TIMER_replace_kind): a refusal leaves the timer file and
// the engine as they were.

// Whether document carries the kind's plan array in a form the schedule can hold
// whole: at most 15 elements, each an object of {DayOfWeek, BeginTime, EndTime,
// RepeatDays, Enable} members only, with whole times that are valid plan times,
// day names "mon".."sun" separated by commas (each day once; a comma may end
// the text), Enable 0 or 1 and a DayOfWeek of 0..7 (not used). 1, or 0 (logged).
int tk_api_plan_fits(const cJSON *document, int kind);
// Replaces the kind's schedules by the plan array of document (an end before
// the begin runs overnight). 0, or 16 for a kind without plan, a NULL callback
// or a plan that does not fit (tk_api_plan_fits).
int tk_api_plan_set(const cJSON *document, int kind, int notify_type, TimerNotifyFunc cb);
// Whether the kind's entries are already the periods of document's plan array
// (one that fits), in order, each with notify_type: begin, length, days and
// Enable, as the plan reads back. A plan sent back as it was read changes
// nothing, though a set would place its periods in the current week. 1 or 0.
int tk_api_plan_held(const cJSON *document, int kind, int notify_type);
// Prints the kind's plan array into buf (at most len - 1 characters): 0, or the
// count's failure.
int tk_api_plan_get(char *buf, int len, int kind);
// The night-mode plan of the local services: every day from start to end (local
// seconds of the day). 16 for times that are not valid plan times.
int tk_api_plan_set_sysset(int enable, int start, int end);
// The strategy of a detection kind 5..9 (others, a NULL callback or a text that
// tov_TIMER_strategy_check refuses: 16). A NULL or empty text keeps the kind's
// schedule; when that is a strategy, it is stored again as the engine reads it
// (tk_api_sysset_get_time_strategy) with the new argument, and 16 when the
// engine does not read the stored text.
int tk_api_sysset_set_time_strategy(const char *strategy, int kind, int argument, TimerNotifyFunc cb);
// Whether tk_api_sysset_set_time_strategy takes strategy for the kind: a text
// tov_TIMER_strategy_check takes, or, for none (NULL or empty), a stored
// strategy the engine reads (or none stored). Every path checks a detection
// set with it before anything is stored. 1 or 0 (logged).
int tk_api_sysset_time_strategy_fits(const char *strategy, int kind);
// The kind's strategy as the engine reads it, its days 0..6 in order, so that
// every path that shows it or stores it again has a text a set takes
// (tov_TIMER_get_strategy).
int tk_api_sysset_get_time_strategy(char *buf, int len, int kind);

// Loads the timer files into the engine and gives detection kinds without a
// schedule the all-hours strategy. Idempotent: start-up paths call it more than
// once, and only the first call loads. Always 0.
int tk_api_plan_init(void);
int tk_api_plan_start(void);

// Services of modules the plans call. Until one registers them, each default logs
// that the service is absent (the start callbacks' default logs every firing).
typedef struct tk_api_plan_hooks {
    // The start callback of a timer kind when plans are loaded (system settings).
    TimerNotifyFunc (*start_callback_of)(int kind);
    // Ends the running plan period of detection kind 5..9; kind 0 ends them all.
    void (*plan_end_clear)(int kind);
    // The timed range of the night lights (local seconds of the day).
    void (*light_fill_set)(int begin, int end);
    // Reports a detection kind's parameters to the cloud.
    int (*report_detect_param)(int kind);
} tk_api_plan_hooks;
// Members left NULL get their default back.
void tk_api_plan_hooks_register(const tk_api_plan_hooks *hooks);

} // extern "C"
