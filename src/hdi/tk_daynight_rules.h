// The decisions of the day/night control as pure functions of the product and
// the figures, so that every threshold row can be checked without a chip: the
// tuning file and shutter limit of each state, the thresholds of the night and
// day conditions, the hysteresis count, the timer window and the fill-light mode
// a product allows.
#pragma once

extern "C" {

// What the product row and the sensor say about the camera.
typedef struct tk_dn_product {
    int sensor; // TK_SENSOR_*
    int cap1;   // product capability 1
    int cap3;   // product capability 3
    int kind;   // product kind (capability 8)
} tk_dn_product;

// The states the control applies.
enum {
    TK_DN_NIGHT_COLOUR = 0, // full-colour night: white light, filter in, colour
    TK_DN_NIGHT_IR = 1,     // infrared night: filter out, infrared light, grey
    TK_DN_DAY_1 = 2,        // day, variant 1
    TK_DN_DAY_2 = 3,        // day, variant 2 (the usual one)
};

// Fill-light modes and IR-cut modes as stored.
enum { TK_DN_FILL_COLOUR = 0, TK_DN_FILL_IR = 1, TK_DN_FILL_SMART = 2 };
enum { TK_DN_MODE_AUTO = 0, TK_DN_MODE_NIGHT = 1, TK_DN_MODE_DAY = 2, TK_DN_MODE_TIMER = 3 };

typedef struct tk_dn_iq {
    int iq;         // tuning-file index
    int shutter_us; // longest exposure
} tk_dn_iq;
tk_dn_iq tk_dn_iq_select(const tk_dn_product *p, int state);

// Night condition by day. X is the on-sensitivity.
int tk_dn_on_threshold(const tk_dn_product *p, int x);
int tk_dn_night_condition(const tk_dn_product *p, int x, int gain, int bv);

// Night-to-day thresholds: BV at least bv, the white-balance figure against awb
// (infrared: at most, full colour: at least), or force.
typedef struct tk_dn_off {
    int bv;
    int awb;
    int force;
} tk_dn_off;
tk_dn_off tk_dn_off_base(const tk_dn_product *p, int colour);
tk_dn_off tk_dn_off_threshold(const tk_dn_product *p, int colour, int y, int auto_adj, int brightness);
// bg_lo: the B/G figure at 190/256 (tk_hdi_isp_get_white_balance_statistics).
int tk_dn_day_condition(const tk_dn_off *t, int colour, int bg_lo, int bv);

// Consecutive polls: counts while cond holds, resets when it fails; 1 once it
// held on more than `needed` polls (the count then starts again).
typedef struct tk_dn_count {
    int n;
} tk_dn_count;
int tk_dn_count_poll(tk_dn_count *c, int cond, int needed);

// 1 when the local second of the day lies in [start, end]; an end before the
// start means the window passes midnight (22:00-06:00 holds 23:30 and 05:00).
int tk_dn_timer_night(int now, int start, int end);

// The fill-light mode in force for a stored one, and the mode a set stores.
int tk_dn_fill_mode(const tk_dn_product *p, int stored);
int tk_dn_fill_mode_for_set(const tk_dn_product *p, int requested);

// The GOP of a stream at night (4/5, at least 5) and a stored GOP made valid.
int tk_dn_gop_valid(int gop);
int tk_dn_gop_night(int gop);
// Seconds of a white-light flash: above 60 counts as 10.
int tk_dn_fill_seconds(int duration);
// The white light's level for a stored brightness when auto adjust is off.
int tk_dn_white_level(const tk_dn_product *p, int brightness);
// The light capability the settings record reports.
int tk_dn_light_capability(const tk_dn_product *p);

} // extern "C"
