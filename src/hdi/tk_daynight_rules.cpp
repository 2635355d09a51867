// Threshold tables and decisions of the day/night control. Product rows are
// tried in the order of their tables; the first row that matches holds.
#include "tk_daynight_rules.h"
#include "tk_hdi_isp.h"

namespace {

// True when capability 1 equals one of up to three values; the -1 defaults only match a capability
// of -1.
bool cap1_in(const tk_dn_product *p, int a, int b = -1, int c = -1)
{
    return p->cap1 == a || p->cap1 == b || p->cap1 == c;
}

bool kind_in(const tk_dn_product *p, int a, int b = -1) { return p->kind == a || p->kind == b; }

// The threshold for on-sensitivity 0. No BV is below it, so night never comes.
const int kNever = -1000000; // below any BV

/* Tuning file and shutter limit */

tk_dn_iq iq_night_ir(const tk_dn_product *p)
{
    // Sensors with their own tuning file come first, then capability 1, then capability 3. For
    // example, another sensor with capability 1 of 2 and kind 18 gives {4, 100000}.
    switch (p->sensor) {
    case TK_SENSOR_GC4653:
        return {19, 100000};
    case TK_SENSOR_SC3335:
    case TK_SENSOR_SP2306:
    case TK_SENSOR_SC200AI:
        return {8, 66666};
    default:
        if (p->cap1 == 2)
            return p->kind == 18 ? tk_dn_iq{4, 100000} : tk_dn_iq{1, 50000};
        if (p->cap3 == 2 || p->cap3 == 3)
            return {17, 66666};
        return {6, 66666};
    }
}

// Sensors 1 to 4 by day; -1 for sensor 0, which goes by the product.
tk_dn_iq iq_day_sensor(const tk_dn_product *p)
{
    switch (p->sensor) {
    case TK_SENSOR_SC200AI:
        return {12, 100000};
    case TK_SENSOR_GC4653:
        return {18, 100000};
    case TK_SENSOR_SP2306:
        return {7, 50000};
    case TK_SENSOR_SC3335:
        return {0, 50000};
    default:
        return {-1, 0};
    }
}

// Day tuning file by capability 1: 11 for 4, 10 for 5, 5 otherwise.
int iq_day_by_cap1(const tk_dn_product *p) { return p->cap1 == 4 ? 11 : p->cap1 == 5 ? 10 : 5; }

// Rows in order: the sensor's own pair, capability 1 of 2 by kind, then capabilities 1 and 3. The
// variants differ only for capability 3 of 2 with capability 1 not 3: variant 1 gives file 16,
// variant 2 gives file 0.
tk_dn_iq iq_day(const tk_dn_product *p, bool variant1)
{
    tk_dn_iq s = iq_day_sensor(p);
    if (s.iq >= 0)
        return s;
    if (p->cap1 == 2)
        return {p->kind == 16 ? 13 : 0, 50000};
    if (variant1) {
        if (p->cap1 != 3)
            return {p->cap3 == 2 || p->cap3 == 3 ? 16 : iq_day_by_cap1(p), 50000};
        return {0, 50000};
    }
    if (p->cap1 != 3 && p->cap3 != 2)
        return {p->cap3 == 3 ? 16 : iq_day_by_cap1(p), 50000};
    return {0, 50000};
}

// Full-colour night takes the day pair of its sensor. Otherwise capability 1 decides, with a
// 100000 shutter for capability 4 and for capability 2 of kind 16.
tk_dn_iq iq_night_colour(const tk_dn_product *p)
{
    tk_dn_iq s = iq_day_sensor(p);
    if (s.iq >= 0)
        return s;
    if (p->cap1 == 2)
        return p->kind == 16 ? tk_dn_iq{14, 100000} : tk_dn_iq{0, 50000};
    if (p->cap1 == 4)
        return {9, 100000};
    if (p->cap1 != 3)
        return {p->cap1 == 5 ? 10 : 5, 50000};
    return {0, 50000};
}

/* Night condition */

struct on_row {
    int k_low, k_high, base;
};

// The night line meets base at X 50 and rises by k_low per step below and k_high above. For
// capability 1 of 4: X 40 gives -75000 - 6000 = -81000, and X 60 gives -75000 + 14440 = -60560.
on_row on_line(const tk_dn_product *p)
{
    if (p->cap1 == 2)
        return {900, 1144, -60000};
    if (p->cap1 == 3)
        return {2000, 1844, -85000};
    if (cap1_in(p, 4, 5))
        return {600, 1444, -75000};
    if (p->cap3 == 1)
        return {900, 1144, -60000};
    return {900, 1144, -75000};
}

// Day-to-night base threshold (column D).
int on_base(const tk_dn_product *p)
{
    if (p->cap1 == 2)
        return -75000;
    if (p->cap1 == 3)
        return -85000;
    if (cap1_in(p, 4, 5))
        return -60000;
    if (p->cap1 == 1)
        return -76000;
    return -75000;
}

/* Night-to-day base thresholds (columns I and C) */

int ir_bv_cap3_1(int kind)
{
    if (kind == 1 || kind == 6)
        return -3500;
    if (kind == 3)
        return 5000;
    if (kind == 4 || kind == 22)
        return -7600;
    return 2000; // kinds 2, 5 and the rest
}

// Infrared night-to-day rows hold a BV floor and a white-balance ceiling, never forced. For
// example, capability 1 of 2 with kind 18 gives 15000 and 177.
tk_dn_off off_base_ir(const tk_dn_product *p)
{
    if (p->cap1 == 2)
        return {p->kind == 18 ? 15000 : 24000, 177, 0};
    if (p->cap1 == 3)
        return {-85000, 80, 0};
    if (cap1_in(p, 4, 5))
        return {-60000, 80, 0};
    if (p->cap1 == 1)
        return {8500, 170, 0};
    if (p->cap3 == 1)
        return {ir_bv_cap3_1(p->kind), 170, 0};
    return {p->cap3 == 2 ? 15000 : p->cap3 == 3 ? 10000 : 24000, 177, 0};
}

// Full-colour rows hold a BV floor and a white-balance minimum: 80 on every capability 1 row, 170
// or 177 otherwise.
tk_dn_off off_base_colour(const tk_dn_product *p)
{
    if (p->cap1 == 2)
        return {p->kind == 18 ? -8000 : kind_in(p, 12, 13) ? -13000 : -6700, 80, 0};
    if (p->cap1 == 3)
        return {-28000, 80, 0};
    if (p->cap1 == 4)
        return {-8700, 80, 0};
    if (p->cap1 == 5)
        return {-8500, 80, 0};
    if (p->cap1 == 1)
        return {-7700, 80, 0};
    if (p->cap3 == 1)
        return {-75000, 170, 0};
    return {-75000, 177, 0};
}

// One pair of straight lines in the off-sensitivity Y, meeting at `meet` for Y 50:
// meet + low x (50 - Y) up to 49, meet + high x (50 - Y) above.
struct off_line {
    int meet, low, high;
};

// With {14500, 710, 1310}: Y 40 gives 14500 + 7100 = 21600, and Y 60 gives 14500 - 13100 = 1400.
int line_bv(const off_line &l, int y) { return l.meet + (y <= 49 ? l.low : l.high) * (50 - y); }

// Capability 1 of 1 to 5, or capability 3 of 1 or 2, meets at the infrared base BV; the other rows
// have their own meeting point and slopes.
off_line off_line_ir(const tk_dn_product *p)
{
    bool other_row = !cap1_in(p, 1, 2, 3) && !cap1_in(p, 4, 5) && p->cap3 != 1;
    if (other_row && p->cap3 == 3)
        return {10000, 551, 849}; // 37550 - 551 Y, then 52450 - 849 Y
    if (other_row && p->cap3 != 2)
        return {2000, 960, 440}; // 50000 - 960 Y, then 24000 - 440 Y
    return {off_base_ir(p).bv, 960, 440};
}

off_line off_line_colour(const tk_dn_product *p)
{
    return {off_base_colour(p).bv, 1174, 446}; // capability 1 = 4: 50000 - 1174 Y, then 13600 - 446 Y
}

// The full-colour white-balance minimum falls by 5 per band of Y: 80 up to 49, 75 up to 60, down
// to 55 above 90.
int awb_auto_adjust(int y)
{
    static const struct {
        int up_to, awb;
    } steps[] = {{49, 80}, {60, 75}, {70, 70}, {80, 65}, {90, 60}};
    for (auto &s : steps)
        if (y <= s.up_to)
            return s.awb;
    return 55;
}

} // namespace

extern "C" {

// Any state other than the three named ones gives day variant 2.
tk_dn_iq tk_dn_iq_select(const tk_dn_product *p, int state)
{
    switch (state) {
    case TK_DN_NIGHT_IR:
        return iq_night_ir(p);
    case TK_DN_NIGHT_COLOUR:
        return iq_night_colour(p);
    case TK_DN_DAY_1:
        return iq_day(p, true);
    default:
        return iq_day(p, false);
    }
}

// The night BV threshold for on-sensitivity X. A higher X raises it, so night comes at a brighter
// scene. X of 50, or of 100 and above, gives the base; other values follow on_line.
int tk_dn_on_threshold(const tk_dn_product *p, int x)
{
    if (x == 0)
        return kNever;
    if (x == 50 || x >= 100)
        return on_base(p);
    on_row r = on_line(p);
    return r.base + (x <= 49 ? r.k_low : r.k_high) * (x - 50);
}

// X 0 never counts as night and X 100 always does. Two sensors also count a gain above their limit
// as night, whatever the BV.
int tk_dn_night_condition(const tk_dn_product *p, int x, int gain, int bv)
{
    if (x == 0)
        return 0;
    if (x == 100)
        return 1;
    if ((p->sensor == TK_SENSOR_SC3335 && gain > 4700) || (p->sensor == TK_SENSOR_SP2306 && gain > 12950))
        return 1;
    return bv < tk_dn_on_threshold(p, x);
}

tk_dn_off tk_dn_off_base(const tk_dn_product *p, int colour)
{
    return colour ? off_base_colour(p) : off_base_ir(p);
}

// Special cases: Y 0 needs a BV of 1000000, Y 100 forces day, and Y above 100 gives the base. With
// auto adjust off, the line starts at 14500 and the white-balance limit is 65 below brightness 50,
// otherwise 60.
tk_dn_off tk_dn_off_threshold(const tk_dn_product *p, int colour, int y, int auto_adj, int brightness)
{
    if (y == 0)
        return {1000000, 300, 0};
    if (y == 100)
        return {0, 0, 1};
    tk_dn_off base = tk_dn_off_base(p, colour);
    if (y > 100)
        return base;
    if (y == 50)
        return auto_adj != 1 ? tk_dn_off{14500, 65, 0} : base;
    if (auto_adj != 1) {
        off_line l = {14500, cap1_in(p, 1, 2) ? 710 : 240, 1310};
        return {line_bv(l, y), brightness < 50 ? 65 : 60, 0};
    }
    if (colour)
        return {line_bv(off_line_colour(p), y), awb_auto_adjust(y), 0};
    // The infrared ceiling is 182 up to Y 70 and 190 above.
    return {line_bv(off_line_ir(p), y), y < 71 ? 182 : 190, 0};
}

// A forced row passes at once; otherwise both the BV floor and the white-balance test must hold.
// For example, {24000, 177} infrared with bg_lo 170 and BV 30000 gives 1.
int tk_dn_day_condition(const tk_dn_off *t, int colour, int bg_lo, int bv)
{
    if (t->force)
        return 1;
    bool awb = colour ? bg_lo >= t->awb : bg_lo <= t->awb;
    return awb && bv >= t->bv;
}

// With needed 50, the 51st true poll in a row returns 1 and zeroes the count; any false poll
// zeroes it earlier.
int tk_dn_count_poll(tk_dn_count *c, int cond, int needed)
{
    if (!cond) {
        c->n = 0;
        return 0;
    }
    if (++c->n > needed) {
        c->n = 0;
        return 1;
    }
    return 0;
}

// Both ends are inclusive, so equal ends hold only that one second.
int tk_dn_timer_night(int now, int start, int end)
{
    if (end < start)
        return now >= start || now <= end;
    return now >= start && now <= end;
}

// Only capability 1 of 2 (other than kind 16) and capability 1 of 1 with kind 19 keep the stored
// mode; every other product gets a fixed mode.
int tk_dn_fill_mode(const tk_dn_product *p, int stored)
{
    if (p->cap1 == 2)
        return p->kind == 16 ? TK_DN_FILL_COLOUR : stored;
    if (cap1_in(p, 3, 4, 5))
        return TK_DN_FILL_COLOUR;
    if (p->cap1 == 1)
        return p->kind == 19 ? stored : TK_DN_FILL_COLOUR;
    return TK_DN_FILL_IR;
}

// Unlike tk_dn_fill_mode, only capability 1 of 0 forces infrared, and capability 1 of 1 keeps any
// request whatever its kind.
int tk_dn_fill_mode_for_set(const tk_dn_product *p, int requested)
{
    if (p->cap1 == 0)
        return TK_DN_FILL_IR;
    if (cap1_in(p, 3, 4, 5) || (p->cap1 == 2 && p->kind == 16))
        return TK_DN_FILL_COLOUR;
    return requested;
}

// A GOP outside 5 to 200 becomes 100.
int tk_dn_gop_valid(int gop) { return gop < 5 || gop > 200 ? 100 : gop; }

// For example, 25 gives 20, and 5 gives 4, raised to 5.
int tk_dn_gop_night(int gop)
{
    int g = gop * 4 / 5;
    return g < 5 ? 5 : g;
}

int tk_dn_fill_seconds(int duration) { return duration > 60 ? 10 : duration; }

int tk_dn_white_level(const tk_dn_product *p, int brightness)
{
    // An out-of-range brightness becomes the floor: 20 for kinds 12 and 13, 3 otherwise.
    if (kind_in(p, 12, 13))
        return brightness < 21 || brightness > 100 ? 20 : brightness;
    return brightness < 4 || brightness > 100 ? 3 : brightness;
}

// Both capabilities give 2, only capability 1 gives 1, only capability 3 gives 0, and neither
// gives 2.
int tk_dn_light_capability(const tk_dn_product *p)
{
    if (p->cap3 != 0)
        return p->cap1 != 0 ? 2 : 0;
    return p->cap1 != 0 ? 1 : 2;
}

} // extern "C"
