// Inside the JCP module: the request and reply of one command, the bounded
// option parser every command uses, and the command handlers.
#pragma once

#include "tk_jcp.h"

#include <cstddef>
#include <string>

// Reply texts are at most this long (the server's 2048-byte buffer less room
// for the terminator).
#define TK_JCP_REPLY_MAX 2046
#define TK_JCP_OK "[Success]\r\n"
#define TK_JCP_ERROR "[Error]\r\n"
#define TK_JCP_SAME "[Success]cmdline & xml are the same!\r\n"
#define TK_JCP_UNSUPPORTED "[Error]Unsupported_type_of_operation!\r\n"

enum { TK_JCP_LIST = 0, TK_JCP_SET = 1, TK_JCP_AUTO = 2 };

struct tk_jcp_request {
    std::string text; // the body up to its first NUL
    std::string word; // the command word
    int act;          // TK_JCP_LIST, _SET or _AUTO (-1 for none)
};

struct tk_jcp_reply {
    std::string text;
    bool given = false; // false: no reply at all
};

typedef void (*tk_jcp_handler)(const tk_jcp_request &rq, tk_jcp_reply *out);

// Replies.
void tk_jcp_reply_text(tk_jcp_reply *out, const char *text);
void tk_jcp_reply_printf(tk_jcp_reply *out, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Options. An option is its name, one separator (space or '=') and a value that
// ends at the next blank (so at the next option). A name that starts with '-'
// counts only where a blank or the text's start comes before it, and only when a
// separator follows it (so "-bright" is not found in "-brightlevel"); a name
// written with its trailing space is taken as given. The first occurrence at or
// after from counts. The value is cut to cap - 1 characters. False when the
// option is absent.
bool tk_jcp_opt(const std::string &text, const char *name, std::string *value, size_t cap = 32,
                size_t from = 0);
// Where the option's name starts (npos when absent), by the rules of tk_jcp_opt.
size_t tk_jcp_opt_at(const std::string &text, const char *name, size_t from = 0);
// The value as a number: leading decimal digits (an optional sign first), 0
// when there are none, clamped to the int range. For texts the camera wrote or
// that only choose what to read (a channel, a time); a set's values go through
// tk_jcp_whole.
int tk_jcp_number(const std::string &value);

// The options of one set, read whole before anything is stored or applied: a
// value the camera cannot hold refuses the whole set (ok false, logged), and the
// set then answers its failure with nothing changed.
struct tk_jcp_opts {
    const std::string &text;
    size_t from;
    bool ok;
};
tk_jcp_opts tk_jcp_opts_of(const std::string &text, size_t from = 0);
// A number option: false when absent. Present, its value must be a whole
// decimal number (an optional sign and digits, nothing else) within the int
// range; anything else ("", "12abc", "0x10", "1e3", the next option where the
// value should be) refuses the set and answers false.
bool tk_jcp_whole(tk_jcp_opts &o, const char *name, int *out);
// A field whose list shows listed: true only when the option carries another
// value (a whole number), which the caller then checks and applies. The value
// the list shows changes nothing, so that a list sent back as a set stores
// nothing different, even where the list shows the stored value converted.
bool tk_jcp_changed(tk_jcp_opts &o, const char *name, int listed, int *out);
// A field the camera keeps fixed (the list's constant, or one its set never
// applied): any value but listed refuses the set.
void tk_jcp_fixed(tk_jcp_opts &o, const char *name, int listed);
// Refuses the set when fits is false; returns fits.
bool tk_jcp_check(tk_jcp_opts &o, bool fits, const char *what);
// Position of marker in text at or after from, or npos.
size_t tk_jcp_find(const std::string &text, const char *marker, size_t from = 0);
// Cuts a value at the first character of any of stops.
std::string tk_jcp_cut(const std::string &value, const char *stops);

// Services of other modules (tk_jcp_hooks, defaults filled in).
const tk_jcp_hooks &tk_jcp_hooks_get(void);
void tk_jcp_time_notify(void);

// Detection helpers.
// Sensitivity level of a value 0..100 by the table of a command (-1: out of range).
enum { TK_JCP_LEVEL_MD, TK_JCP_LEVEL_VG, TK_JCP_LEVEL_HD };
int tk_jcp_level(int table, int value);
// A "-timestrategy" value in stored form: cut at ";" and space, trailing ","
// removed; with all_off_is_all_day the all-off week becomes every hour.
std::string tk_jcp_strategy_clean(const std::string &value, bool all_off_is_all_day);
std::string tk_jcp_strategy_get(int kind);
// A value a set may store: seven day:mask pairs, or empty (the stored schedule
// stays and follows the set's switch). A set whose value is neither is refused
// whole, before it changes anything.
bool tk_jcp_strategy_ok(const std::string &strategy);
// The plan option name (read whole, cut at ",;", then as tk_jcp_strategy_clean):
// false when absent; a value tk_jcp_strategy_ok refuses refuses the set.
bool tk_jcp_strategy_opt(tk_jcp_opts &o, const char *name, bool all_off_is_all_day, std::string *plan);
// Sets the kind's schedule, all or nothing: false (logged) when the schedule
// engine did not take it, and the set then answers its failure. The sets call
// it before they store anything else, so that such a failure stores nothing.
bool tk_jcp_strategy_set(const std::string &strategy, int kind, int enable);
// A detector's set result (tk_api_ai_*_set) as held or not: 0, or any result
// with the record switched off (the setter stores it, pauses the detector and
// answers 16 for that).
bool tk_jcp_detector_held(const char *what, int ret, int enable);
// The 18 x 22 cell grid text ("0101...,..." rows) and the stored Base64 form;
// false (cells emptied) for a text that is not such a grid.
std::string tk_jcp_grid_from_cells(const char *cells);
bool tk_jcp_grid_to_cells(const std::string &grid, char *cells, size_t cap);
void tk_jcp_report_detect(int kind);
// The alarm-option list reply.
void tk_jcp_alarm_option_reply(tk_jcp_reply *out, int interval, int sounden);
// A ca2* set's options over the alarm-option list: the sound switch (cut at ";"
// and a blank; 0 or 1) in *sounden when carried, and the list's constants, which
// a set may send back but not change (the interval too when fixed_interval).
// False when the switch is absent.
bool tk_jcp_alarm_options(tk_jcp_opts &o, bool fixed_interval, int *sounden);
// A detection number in its range (TK_AI_RANGE_*), refusing the set otherwise.
bool tk_jcp_ai_fits(tk_jcp_opts &o, int range, int value, const char *name);

// Command handlers.
void tk_jcp_version_list(const tk_jcp_request &, tk_jcp_reply *);
void tk_jcp_version_set(const tk_jcp_request &, tk_jcp_reply *);
void tk_jcp_timecfg_set(const tk_jcp_request &, tk_jcp_reply *);
void tk_jcp_getiframe_set(const tk_jcp_request &, tk_jcp_reply *);
void tk_jcp_devvecfg_list(const tk_jcp_request &, tk_jcp_reply *);
void tk_jcp_devvecfg_set(const tk_jcp_request &, tk_jcp_reply *);
void tk_api_jcp_rtsp_vicfg_cb(const tk_jcp_request &, tk_jcp_reply *);
void tk_api_jcp_rtsp_aucfg_cb(const tk_jcp_request &, tk_jcp_reply *);
void tk_api_jcp_rtsp_osdcfg_cb(const tk_jcp_request &, tk_jcp_reply *);
void tk_jcp_lightextcfg_list(const tk_jcp_request &, tk_jcp_reply *);
void tk_jcp_lightextcfg_set(const tk_jcp_request &, tk_jcp_reply *);
void tk_jcp_lightcfg_list(const tk_jcp_request &, tk_jcp_reply *);
void tk_jcp_lightcfg_set(const tk_jcp_request &, tk_jcp_reply *);
void tk_jcp_mdmbcfg_list(const tk_jcp_request &, tk_jcp_reply *);
void tk_jcp_mdmbcfg_set(const tk_jcp_request &, tk_jcp_reply *);
void tk_jcp_ca2mdcfg_list(const tk_jcp_request &, tk_jcp_reply *);
void tk_jcp_ca2mdcfg_set(const tk_jcp_request &, tk_jcp_reply *);
void tk_api_jcp_rtsp_vgrect_cb(const tk_jcp_request &, tk_jcp_reply *);
void tk_jcp_ca2vgrectcfg_list(const tk_jcp_request &, tk_jcp_reply *);
void tk_jcp_ca2vgrectcfg_set(const tk_jcp_request &, tk_jcp_reply *);
void tk_api_jcp_rtsp_vgline_cb(const tk_jcp_request &, tk_jcp_reply *);
void tk_jcp_ca2vglinecfg_list(const tk_jcp_request &, tk_jcp_reply *);
void tk_jcp_ca2vglinecfg_set(const tk_jcp_request &, tk_jcp_reply *);
void tk_jcp_humandetectcfg_list(const tk_jcp_request &, tk_jcp_reply *);
void tk_jcp_humandetectcfg_set(const tk_jcp_request &, tk_jcp_reply *);
void tk_jcp_ca2humandetectcfg_list(const tk_jcp_request &, tk_jcp_reply *);
void tk_jcp_ca2humandetectcfg_set(const tk_jcp_request &, tk_jcp_reply *);
void tk_jcp_vmaskalarmcfg_list(const tk_jcp_request &, tk_jcp_reply *);
void tk_jcp_vmaskalarmcfg_set(const tk_jcp_request &, tk_jcp_reply *);
void tk_jcp_videomaskcfg_list(const tk_jcp_request &, tk_jcp_reply *);
void tk_jcp_videomaskcfg_set(const tk_jcp_request &, tk_jcp_reply *);
void tk_jcp_alarmmanage_list(const tk_jcp_request &, tk_jcp_reply *);
// "<word> -act set" (TK_JCP_SET, *from at it), "<word> -act list" (TK_JCP_LIST),
// or -1: the commands that decide their action from their own text.
int tk_jcp_own_action(const std::string &text, const char *word, size_t *from);
// The region and line lists (their handlers decide the action themselves).
void tk_jcp_vgrect_list(tk_jcp_reply *out);
void tk_jcp_vgline_list(tk_jcp_reply *out);
