// The schedule engine: dated events (a UTC start, a duration and a repetition)
// and week-hour entries (a 7 x 24 table of local hours), checked by a one-second
// tick that calls each entry's start callback when its time comes. Every entry is
// also kept in its kind's timer file, so schedules survive restarts.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Timer kinds; 11 is the kind of a name that is no kind.
enum {
    TOV_TIMER_ALARM = 0,
    TOV_TIMER_CRUISE = 1,
    TOV_TIMER_IRCUT = 2,
    TOV_TIMER_SHUTDOWN = 3,
    TOV_TIMER_REBOOT = 4,
    TOV_TIMER_MOTION = 5,
    TOV_TIMER_PD_FD = 6,
    TOV_TIMER_VG_LINE = 7,
    TOV_TIMER_VG_RECT = 8,
    TOV_TIMER_OD = 9,
    TOV_TIMER_SOUND = 10,
    TOV_TIMER_KINDS = 11,
};

// Notify types (repetition).
enum {
    ONCE_NOTIFY = 1,
    MONDAY_FRIDAY_NOTIFY = 2,
    EVERYDAY_NOTIFY = 3,
    EVERYWEEK_NOTIFY = 4,
    EVERYMONTH_NOTIFY = 5,
    AUTO_DEFINE_NOTIFY = 6, // a set of weekdays: one EVERYWEEK event per day
};

#define TOV_TIMER_EVENTS 700
#define TOV_TIMER_WEEK_ENTRIES 10
#define TOV_TIMER_WEEK_HOURS 168 // index (weekday - 1) * 24 + hour, local time
#define TOV_TIMER_EARLY_S 30     // a dated event fires up to this much before its time

typedef struct TimerRequest {
    int kind;
    int notify_type;
    int week_flags; // bit k for weekday k + 1 (1 Monday .. 7 Sunday); 127 every day
    int argument;   // handed back to the callback
    int book;       // kept in the timer file
} TimerRequest;

struct TimerNotifyInfo;
typedef int (*TimerNotifyFunc)(struct TimerNotifyInfo *info);

// What a start callback gets. request points at a copy that lives for the call.
typedef struct TimerNotifyInfo {
    uint32_t start;    // UTC seconds
    uint32_t duration; // seconds
    int notify_type;
    int week_flags;
    int argument;
    TimerRequest *request;
    TimerNotifyFunc callback;
    uint8_t active;
    uint8_t fired;
} TimerNotifyInfo;

// Once: the tables, "Timer_Sem", the lists and the 1000 ms util timer. 0 or 16.
int tov_TIMER_init(void);
// 1 once tov_TIMER_init has succeeded, else 0.
int tov_TIMER_is_started(void);
// One pass over the entries at the current time (the util timer's callback).
// Callbacks run after the engine's lock is released, so they may add or delete
// entries, and a slow one does not hold the others' bookkeeping.
void tov_TIMER_tick(void);

// Saves the request in its kind's timer file and adds it (type 6 as weekdays).
int tov_TIMER_config_add_event(uint32_t start, uint32_t duration, TimerRequest *request, TimerNotifyFunc cb);
int tov_TIMER_add_event(uint32_t start, uint32_t duration, TimerRequest *request, TimerNotifyFunc cb);
int tov_TIMER_add_weekdays(uint32_t start, uint32_t duration, TimerRequest *request, TimerNotifyFunc cb);
int tov_TIMER_add_this_week(uint32_t start, uint32_t duration, TimerRequest *request, TimerNotifyFunc cb);
// Strategy text: seven "day:mask" pairs, Sunday first, bit h of a mask for hour h.
int tov_TIMER_set_strategy(const char *strategy, int kind, int argument, TimerNotifyFunc cb);
int tov_TIMER_add_strategy(const char *strategy, TimerRequest *request, TimerNotifyFunc cb);
// The 168 hour flags of a strategy text: 0, or 16 when it does not hold 7 pairs.
int tov_TIMER_strategy_hours(const char *strategy, uint8_t hours[TOV_TIMER_WEEK_HOURS]);
int tov_TIMER_add_week_entry(const uint8_t hours[TOV_TIMER_WEEK_HOURS], TimerRequest *request, TimerNotifyFunc cb);
// Removes every entry of the kind and empties its timer file. Always 0.
int tov_TIMER_del_kind(int kind);

// One entry of a kind's whole schedule: a dated request (a start and a
// duration; notify type 6 gives one weekly event per weekday of its flags), or
// a week-hour entry when strategy is not NULL.
typedef struct tov_timer_entry {
    TimerRequest request;
    uint32_t start; // UTC seconds
    uint32_t duration;
    const char *strategy;
} tov_timer_entry;
// Replaces the kind's whole schedule, in its timer file and in the engine, by
// count entries started with cb: all or nothing. Everything is checked and built
// before the old schedule goes, so an entry of another kind, a strategy that is
// not seven day:mask pairs or does not fit the file, a NULL cb, more entries than
// the tables can hold or a file that cannot be written leave the schedule as it
// was (16). replaced (or NULL) runs as the old schedule goes, under the engine's
// semaphore (it must not call into the engine), so no period of the new one has
// started yet. Before the engine runs only the file changes (the engine loads it
// when it starts). 0 or 16.
int tov_TIMER_replace_kind(int kind, const tov_timer_entry *entries, int count, TimerNotifyFunc cb,
                           void (*replaced)(int kind));
// 0 when strategy is exactly seven day:mask pairs of plain digits that fit in a
// timer file, their days 0..6 in order, else 16 (what a set takes; stored texts
// are read by place).
int tov_TIMER_strategy_check(const char *strategy);
// A strategy text as the engine reads it (tov_TIMER_strategy_hours: its first
// seven masks by place, whatever their day numbers) written as the check takes
// it: "0:m,1:m,...,6:m". 0, or 16 for a text the engine does not read or an out
// of len bytes that cannot hold it (out unchanged).
int tov_TIMER_strategy_as_read(const char *strategy, char *out, size_t len);
// The UTC start of each weekday of week_flags (bit k for weekday k + 1) in the
// current week at the local time of day of start, Monday first; how many.
int tov_TIMER_weekday_starts(uint32_t start, int week_flags, uint32_t starts[7]);

// Loads every timer file's items into the engine, each kind with the callback
// that callback_of(kind) gives. The last add's result.
int tov_TIMER_load_from_config(TimerNotifyFunc (*callback_of)(int kind));
int tov_TIMER_count(int kind, long *count);
int tov_TIMER_Get_Timer_by_event_index(TimerRequest *request, uint32_t *start, uint32_t *duration, int kind,
                                       int index);
// The kind's stored strategy as the engine reads it (tov_TIMER_strategy_as_read),
// so that a set storing it again takes it: a text stored before sets were
// checked, or by hand, may name its days out of order. 0 with "" for dated
// entries, 0 with buf unchanged for no entry or a buf too small for the text,
// 16 with "" for a stored text the engine does not read (it holds no strategy).
int tov_TIMER_get_strategy(char *buf, int len, int kind);

// Saving to and clearing the kinds' timer files.
int tov_TIMER_store_request(uint32_t start, uint32_t duration, const TimerRequest *request);
int tov_TIMER_store_strategy(const char *strategy, const TimerRequest *request);
// Replaces the kind's timer file by the items of entries: 0 or 16 (the file and
// its list unchanged).
int tov_TIMER_store_kind(int kind, const tov_timer_entry *entries, int count);
int tov_TIMER_clear_kind_file(int kind);

// "alarm", "cruise", ...; NULL for no kind. A name that is no kind gives 11.
const char *tov_TIMER_kind_name(int kind);
int tov_TIMER_kind_from_name(const char *name);

// A copy of one entry in use, for checks: dated events in list order, then the
// week-hour entries.
typedef struct tov_timer_view {
    int week; // 1 for a week-hour entry
    TimerRequest request;
    uint32_t start, duration;
    int notify_type;
    uint8_t hours[TOV_TIMER_WEEK_HOURS];
} tov_timer_view;
// Copies up to max entries; returns how many there are.
int tov_TIMER_snapshot(tov_timer_view *out, int max);

} // extern "C"
