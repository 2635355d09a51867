// Timer files: every schedule entry is kept as an item of its kind's file
// /data/config/user/timer_<kind>.json, mirrored by one in-memory list per kind.
// The lists are guarded by this module's own mutex, so schedules may change from
// any thread.
#pragma once

#include <cstdint>

extern "C" {

#define TK_TIMER_STRATEGY_LEN 128

typedef struct tk_timer_item {
    char event_type[16]; // the kind's name
    uint64_t start_time; // UTC seconds
    uint64_t duration_time;
    int timer_type;      // notify type; 0 for a strategy
    int timer_type_flag; // week flags
    int book_type;
    int enable;          // the request's argument
    char str_content[TK_TIMER_STRATEGY_LEN];
} tk_timer_item;

// Reads the kinds' files into their lists, once (later calls return 4). The last
// kind's read or parse result: 16 for a missing or broken file. Also registers the
// files' stop for a data-partition reset (tk_data_reset.h): from the reset on,
// no timer file is written.
int tk_api_syscfg_timer_init(void);
// Appends an item (and with rewrite rewrites the file): 0, 1 for no kind or no
// item, 16 when the file cannot be written.
int tk_api_syscfg_timer_add_item(const char *name, const tk_timer_item *item, int rewrite);
// Replaces the kind's list by count items and rewrites its file: 0, 1 for no
// kind, 2 without memory, 16 when the file cannot be written. On failure the
// list and the file stay as they were.
int tk_api_syscfg_timer_replace(const char *name, const tk_timer_item *items, int count);
// Empties the kind's list and file: 0, or 1 for no kind or a failed write.
int tk_api_syscfg_timer_clear(const char *name);
int tk_api_syscfg_timer_count(const char *name, long *count);
int tk_api_syscfg_timer_get_timer_item_by_index(tk_timer_item *item, const char *name, int index);
// Prints the kind's list and replaces its file: 0 or 16.
int tk_api_syscfg_timer_write_file(const char *name);

} // extern "C"
