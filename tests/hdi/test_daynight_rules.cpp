// The day/night decisions as tables: tuning file and shutter by sensor, product
// and state; the night threshold by on-sensitivity; the day thresholds by
// off-sensitivity; the hysteresis count; the daily window across midnight; the
// product rules of the fill-light mode; GOP and flash arithmetic.
#include "tk_daynight_rules.h"
#include "tk_hdi_isp.h"

#include <gtest/gtest.h>

namespace {

// Products by their rows: sensor, capability 1, capability 3, kind.
const tk_dn_product kPx482 = {TK_SENSOR_GC2053, 0, 1, 3}; // the test roots' product
const tk_dn_product kOther = {TK_SENSOR_GC2053, 0, 0, 0};
const tk_dn_product kOtherCap3_2 = {TK_SENSOR_GC2053, 0, 2, 0};
const tk_dn_product kOtherCap3_3 = {TK_SENSOR_GC2053, 0, 3, 0};
const tk_dn_product kCap1_1 = {TK_SENSOR_GC2053, 1, 1, 7};
const tk_dn_product kCap1_2 = {TK_SENSOR_GC2053, 2, 1, 11};
// kCap1_2 and kCap1_2k16 share cap1 = 2 but differ in capability 3 and kind. In the tables their
// results differ (tuning file 0 against 13 by day), so cap1 alone does not pick the row.
const tk_dn_product kCap1_2k16 = {TK_SENSOR_GC2053, 2, 0, 16};
const tk_dn_product kCap1_2k18 = {TK_SENSOR_GC2053, 2, 2, 18};
const tk_dn_product kCap1_3 = {TK_SENSOR_GC2053, 3, 0, 15};
const tk_dn_product kCap1_4 = {TK_SENSOR_GC2053, 4, 0, 10};
const tk_dn_product kCap1_5 = {TK_SENSOR_GC2053, 5, 0, 9};

TEST(DaynightRules, TuningFileAndShutterBySensorProductAndState)
{
    struct {
        tk_dn_product p;
        int state, iq, shutter;
    } cases[] = {
        {{TK_SENSOR_GC4653, 0, 1, 3}, TK_DN_NIGHT_IR, 19, 100000},
        {{TK_SENSOR_GC4653, 0, 1, 3}, TK_DN_DAY_2, 18, 100000},
        {{TK_SENSOR_SC3335, 0, 1, 3}, TK_DN_NIGHT_IR, 8, 66666},
        {{TK_SENSOR_SC3335, 0, 1, 3}, TK_DN_DAY_2, 0, 50000},
        {{TK_SENSOR_SP2306, 0, 1, 3}, TK_DN_NIGHT_COLOUR, 7, 50000},
        {{TK_SENSOR_SC200AI, 0, 1, 3}, TK_DN_DAY_1, 12, 100000},
        {kPx482, TK_DN_NIGHT_IR, 6, 66666},
        {kPx482, TK_DN_DAY_2, 5, 50000},
        {kPx482, TK_DN_NIGHT_COLOUR, 5, 50000},
        {kCap1_2, TK_DN_NIGHT_IR, 1, 50000},
        {kCap1_2k18, TK_DN_NIGHT_IR, 4, 100000},
        {kOtherCap3_3, TK_DN_NIGHT_IR, 17, 66666},
        {kOtherCap3_3, TK_DN_DAY_2, 16, 50000},
        {kCap1_2k16, TK_DN_DAY_2, 13, 50000},
        {kCap1_2, TK_DN_DAY_2, 0, 50000},
        {kCap1_4, TK_DN_DAY_2, 11, 50000},
        {kCap1_5, TK_DN_DAY_2, 10, 50000},
        {kCap1_3, TK_DN_DAY_2, 0, 50000},
        // Capability 3 = 2: variant 2 gives 0, variant 1 drops that test and gives 16.
        {kOtherCap3_2, TK_DN_DAY_2, 0, 50000},
        {kOtherCap3_2, TK_DN_DAY_1, 16, 50000},
        {kCap1_2k16, TK_DN_NIGHT_COLOUR, 14, 100000},
        {kCap1_2, TK_DN_NIGHT_COLOUR, 0, 50000},
        {kCap1_4, TK_DN_NIGHT_COLOUR, 9, 100000},
        {kCap1_5, TK_DN_NIGHT_COLOUR, 10, 50000},
        {kCap1_3, TK_DN_NIGHT_COLOUR, 0, 50000},
    };
    // Each row names a product and a state and gives the expected tuning file number and exposure
    // time in microseconds. 50000, 66666 and 100000 are 1/20, 1/15 and 1/10 of a second.
    for (auto &c : cases) {
        tk_dn_iq iq = tk_dn_iq_select(&c.p, c.state);
        EXPECT_EQ(iq.iq, c.iq) << "sensor " << c.p.sensor << " cap1 " << c.p.cap1 << " state " << c.state;
        EXPECT_EQ(iq.shutter_us, c.shutter) << "sensor " << c.p.sensor << " cap1 " << c.p.cap1 << " state " << c.state;
    }
}

// The return value is the brightness figure below which night is declared. X = 0 gives -1000000, a
// figure the scene never goes below. Close to 50 the steps are uneven: 49 costs 900 (-75900) and
// 51 gains 1144 (-73856).
TEST(DaynightRules, NightThresholdByOnSensitivity)
{
    struct {
        tk_dn_product p;
        int x, threshold;
    } cases[] = {
        {kOther, 0, -1000000},   {kOther, 50, -75000},       {kOther, 100, -75000},
        {kOther, 180, -75000},   {kOther, 49, -75900},       {kOther, 51, -73856},
        {kOther, 1, -119100},    {kOther, 99, -18944},       {kCap1_3, 10, -165000},
        {kCap1_3, 90, -11240},   {kCap1_4, 40, -81000},      {kCap1_5, 60, -60560},
        {kCap1_2, 60, -48560},   {kCap1_2, 50, -75000},      {kCap1_1, 50, -76000},
        {kPx482, 50, -75000},    {kPx482, 40, -69000},       {kCap1_3, 50, -85000},
    };
    // X of 100 and 180 give the same -75000 as 50, while 99 gives -18944. So 100 and above are a
    // case of their own, not the end of the curve.
    for (auto &c : cases)
        EXPECT_EQ(tk_dn_on_threshold(&c.p, c.x), c.threshold) << "cap1 " << c.p.cap1 << " X " << c.x;
}

// The brightness test is strict: with X = 50 a figure of -75001 is night and -75000 is not. The
// gain test applies only to the sensors that have one, and it is strict too: sc3335 switches above
// 4700 and sp2306 above 12950, whatever the brightness.
TEST(DaynightRules, NightConditionByGainBvAndSensitivity)
{
    const tk_dn_product sc3335 = {TK_SENSOR_SC3335, 0, 0, 0}, sp2306 = {TK_SENSOR_SP2306, 0, 0, 0};
    struct {
        tk_dn_product p;
        int x, gain, bv, night;
    } cases[] = {
        {kOther, 0, 999999, -900000, 0}, // 0 never switches
        {kOther, 100, 0, 200000, 1},     // 100 always holds
        {kOther, 50, 0, -75001, 1},
        {kOther, 50, 0, -75000, 0},
        {kOther, 50, 99999, 0, 0}, // no gain test on this sensor
        {sc3335, 50, 4701, 0, 1},
        {sc3335, 50, 4700, 0, 0},
        {sp2306, 50, 12951, 0, 1},
        {sp2306, 50, 12950, 0, 0},
    };
    for (auto &c : cases)
        EXPECT_EQ(tk_dn_night_condition(&c.p, c.x, c.gain, c.bv), c.night)
            << "sensor " << c.p.sensor << " X " << c.x << " gain " << c.gain << " bv " << c.bv;
}

// The expected result holds the day brightness figure, the white balance limit and a force flag,
// in that order. Y = 0 asks for an unreachable 1000000, and Y = 100 sets force instead of figures.
// Turning automatic adjustment off changes the Y = 50 row from {24000, 177} to {14500, 65}.
TEST(DaynightRules, DayThresholdsByOffSensitivity)
{
    struct {
        tk_dn_product p;
        int colour, y, auto_adj, brightness;
        tk_dn_off want;
    } cases[] = {
        {kOther, 0, 0, 1, 80, {1000000, 300, 0}},
        {kOther, 0, 100, 1, 80, {0, 0, 1}},
        {kOther, 0, 50, 1, 80, {24000, 177, 0}},
        {kOther, 0, 50, 0, 80, {14500, 65, 0}},
        {kOther, 1, 150, 1, 80, {-75000, 177, 0}},
        {kOther, 0, 10, 1, 80, {40400, 182, 0}},   // 50000 - 960 Y
        {kOther, 0, 80, 1, 80, {-11200, 190, 0}},  // 24000 - 440 Y
        {kOtherCap3_3, 0, 20, 1, 80, {26530, 182, 0}}, // 37550 - 551 Y
        {kOtherCap3_3, 0, 60, 1, 80, {1510, 182, 0}},  // 52450 - 849 Y
        {kOtherCap3_2, 0, 50, 1, 80, {15000, 177, 0}},
        {kCap1_4, 1, 30, 1, 80, {14780, 80, 0}},   // 50000 - 1174 Y
        {kCap1_4, 1, 65, 1, 80, {-15390, 70, 0}},  // 13600 - 446 Y
        {kCap1_4, 1, 95, 1, 80, {-28770, 55, 0}},
        {kCap1_1, 1, 40, 0, 40, {21600, 65, 0}},   // 14500 + 710 x (50 - Y)
        {kOther, 1, 40, 0, 80, {16900, 60, 0}},    // 14500 + 240 x (50 - Y)
        {kOther, 1, 60, 0, 80, {1400, 60, 0}},     // 14500 + 1310 x (50 - Y)
        {kCap1_2k18, 0, 50, 1, 80, {15000, 177, 0}},
        {{TK_SENSOR_GC2053, 2, 0, 12}, 1, 50, 1, 80, {-13000, 80, 0}},
        {{TK_SENSOR_GC2053, 0, 1, 4}, 0, 50, 1, 80, {-7600, 170, 0}},
        {kPx482, 0, 50, 1, 80, {5000, 170, 0}},
        {kPx482, 1, 50, 1, 80, {-75000, 170, 0}},
        {kCap1_3, 0, 50, 1, 80, {-85000, 80, 0}},
        {kCap1_5, 1, 50, 1, 80, {-8500, 80, 0}},
    };
    // The force flag is checked on every row, so Y = 100 is the only row that may set it.
    for (auto &c : cases) {
        tk_dn_off t = tk_dn_off_threshold(&c.p, c.colour, c.y, c.auto_adj, c.brightness);
        EXPECT_EQ(t.bv, c.want.bv) << "cap1 " << c.p.cap1 << " colour " << c.colour << " Y " << c.y;
        EXPECT_EQ(t.awb, c.want.awb) << "cap1 " << c.p.cap1 << " colour " << c.colour << " Y " << c.y;
        EXPECT_EQ(t.force, c.want.force) << "Y " << c.y;
    }
}

// For grey night (colour 0), day needs the brightness figure at or above 5000 and the white
// balance figure at or below 170: 171 fails, and so does 100 with 4999. For colour night the white
// balance figure must instead reach 170: 169 fails even at 9000. The forced threshold gives day on
// any input.
TEST(DaynightRules, DayConditionComparesTheWhiteBalanceFigureByNightKind)
{
    const tk_dn_off t = {5000, 170, 0}, forced = {1000000, 0, 1};
    struct {
        const tk_dn_off *t;
        int colour, bg, bv, day;
    } cases[] = {
        {&t, 0, 170, 5000, 1}, {&t, 0, 171, 5000, 0}, {&t, 0, 100, 4999, 0},
        {&t, 1, 170, 5000, 1}, {&t, 1, 169, 9000, 0}, {&forced, 0, 255, -90000, 1},
    };
    for (auto &c : cases)
        EXPECT_EQ(tk_dn_day_condition(c.t, c.colour, c.bg, c.bv), c.day) << c.colour << " " << c.bg << " " << c.bv;
}

// More than `needed` consecutive polls; one miss starts the count again.
TEST(DaynightRules, HysteresisNeedsConsecutivePolls)
{
    // Two counts show that `needed` is a parameter, not a fixed length. The miss after `needed`
    // hits resets the count, so `needed` more hits still return 0, and only the next one returns
    // 1.
    for (int needed : {5, 50}) {
        tk_dn_count c = {};
        for (int i = 0; i < needed; i++)
            ASSERT_EQ(tk_dn_count_poll(&c, 1, needed), 0) << i;
        EXPECT_EQ(tk_dn_count_poll(&c, 0, needed), 0);
        for (int i = 0; i < needed; i++)
            ASSERT_EQ(tk_dn_count_poll(&c, 1, needed), 0) << i;
        EXPECT_EQ(tk_dn_count_poll(&c, 1, needed), 1) << needed;
    }
}

// Windows include both ends: 22:00 and 06:00 are night, while 06:01 and 21:59 are not. A start
// after the end wraps past midnight, so 00:00 and 05:00 lie in 22:00–06:00. An 08:00–18:00 window
// is plain daytime.
TEST(DaynightRules, TimerWindowIncludingAcrossMidnight)
{
    const int h = 3600;
    struct {
        int now, start, end, night;
    } cases[] = {
        {23 * h + 1800, 22 * h, 6 * h, 1}, {5 * h, 22 * h, 6 * h, 1},      {12 * h, 22 * h, 6 * h, 0},
        {6 * h, 22 * h, 6 * h, 1},         {6 * h + 60, 22 * h, 6 * h, 0}, {22 * h, 22 * h, 6 * h, 1},
        {22 * h - 60, 22 * h, 6 * h, 0},   {0, 22 * h, 6 * h, 1},          {12 * h, 8 * h, 18 * h, 1},
        {5 * h, 8 * h, 18 * h, 0},         {18 * h + 60, 8 * h, 18 * h, 0},
    };
    for (auto &c : cases)
        EXPECT_EQ(tk_dn_timer_night(c.now, c.start, c.end), c.night) << c.now << " in " << c.start << "-" << c.end;
}

// Each row holds the stored mode, the mode in force for that stored mode, the requested mode and
// the mode a set stores for it. PX482 turns a stored 0 into 1 and stores a request of 2 as 1,
// matching its infrared-only lights.
TEST(DaynightRules, FillLightModeByProduct)
{
    struct {
        tk_dn_product p;
        int stored, in_force, requested, stored_by_set;
    } cases[] = {
        {kPx482, 0, 1, 2, 1},     {kCap1_2k16, 2, 0, 2, 0}, {kCap1_2, 2, 2, 2, 2},
        {{TK_SENSOR_GC2053, 1, 0, 19}, 2, 2, 2, 2},         {kCap1_1, 2, 0, 2, 2},
        {kCap1_4, 1, 0, 1, 0},    {kCap1_3, 2, 0, 2, 0},    {kCap1_5, 1, 0, 1, 0},
    };
    for (auto &c : cases) {
        EXPECT_EQ(tk_dn_fill_mode(&c.p, c.stored), c.in_force) << "cap1 " << c.p.cap1 << " kind " << c.p.kind;
        EXPECT_EQ(tk_dn_fill_mode_for_set(&c.p, c.requested), c.stored_by_set) << "cap1 " << c.p.cap1;
    }
    // The light capability figure differs by product: 0 for PX482, 1 for cap1 = 4, and 2 for
    // kCap1_2 and kOther.
    EXPECT_EQ(tk_dn_light_capability(&kPx482), 0);
    EXPECT_EQ(tk_dn_light_capability(&kCap1_2), 2);
    EXPECT_EQ(tk_dn_light_capability(&kCap1_4), 1);
    EXPECT_EQ(tk_dn_light_capability(&kOther), 2);
}

TEST(DaynightRules, GopFlashAndWhiteLevelArithmetic)
{
    struct {
        int in, valid, night;
    } gops[] = {{50, 50, 40}, {30, 30, 24}, {6, 6, 5}, {4, 100, 80}, {201, 100, 80}, {200, 200, 160}};
    for (auto &g : gops) {
        EXPECT_EQ(tk_dn_gop_valid(g.in), g.valid) << g.in;
        EXPECT_EQ(tk_dn_gop_night(tk_dn_gop_valid(g.in)), g.night) << g.in;
    }
    // An input of 90 becomes 10, while 60 passes through unchanged.
    EXPECT_EQ(tk_dn_fill_seconds(90), 10);
    EXPECT_EQ(tk_dn_fill_seconds(60), 60);
    const tk_dn_product kind12 = {TK_SENSOR_GC2053, 2, 0, 12};
    // For kind 12 a level of 10 is raised to 20 while 21 is kept. For PX482, 2 and 101 both become
    // 3 while 4 is kept.
    EXPECT_EQ(tk_dn_white_level(&kind12, 10), 20);
    EXPECT_EQ(tk_dn_white_level(&kind12, 21), 21);
    EXPECT_EQ(tk_dn_white_level(&kPx482, 2), 3);
    EXPECT_EQ(tk_dn_white_level(&kPx482, 4), 4);
    EXPECT_EQ(tk_dn_white_level(&kPx482, 101), 3);
}

} // namespace
