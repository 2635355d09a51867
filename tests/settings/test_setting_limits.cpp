// The table of what each setting can hold.
#include "tk_setting_limits.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

// Every setting has a row of its own (the table is looked up by position), with
// a range that something fits.
TEST(SettingLimits, EverySettingHasItsOwnRow)
{
    for (int i = 0; i < TK_LIMIT_COUNT; i++) {
        tk_limit which = (tk_limit)i;
        EXPECT_STRNE(tk_limit_name(which), "setting") << i;
        EXPECT_LE(tk_limit_lo(which), tk_limit_hi(which)) << i;
        EXPECT_EQ(tk_limit_fits(which, tk_limit_lo(which)), 1) << i;
        EXPECT_EQ(tk_limit_fits(which, tk_limit_hi(which)), 1) << i;
        EXPECT_EQ(tk_limit_fits(which, tk_limit_lo(which) - 1), 0) << i;
        EXPECT_EQ(tk_limit_fits(which, tk_limit_hi(which) + 1), 0) << i;
    }
    EXPECT_EQ(tk_limit_fits(TK_LIMIT_COUNT, 0), 0);
}

// A value from outside is held as it came: a fraction, a text that is not a
// whole number or a number beyond the range is refused, never cut or wrapped.
TEST(SettingLimits, NumbersAndTextsFromOutside)
{
    long long out = 77;
    EXPECT_EQ(tk_limit_fits_number(TK_LIMIT_IMG_BRIGHTNESS, 255, &out), 1);
    EXPECT_EQ(out, 255);
    out = 77;
    for (double v : {256.0, -1.0, 1.5, 99999.0, 2147483648.0, std::nan(""), HUGE_VAL})
        EXPECT_EQ(tk_limit_fits_number(TK_LIMIT_IMG_BRIGHTNESS, v, &out), 0) << v;
    EXPECT_EQ(out, 77);
    EXPECT_EQ(tk_limit_fits_text(TK_LIMIT_VIDEO_FPS, "25", &out), 1);
    EXPECT_EQ(out, 25);
    out = 77;
    for (const char *t : {"abc", "12abc", "0x10", "1e3", "", "26", "4", "2.5"})
        EXPECT_EQ(tk_limit_fits_text(TK_LIMIT_VIDEO_FPS, t, &out), 0) << t;
    EXPECT_EQ(tk_limit_fits_text(TK_LIMIT_VIDEO_FPS, nullptr, &out), 0);
    EXPECT_EQ(out, 77);
    EXPECT_EQ(tk_limit_fits_number(TK_LIMIT_NET_WEB_PORT, 65535, nullptr), 1);
}

// A web port is one a browser opens: 1..65535 without the ports browsers refuse
// to connect to, the list's first and last included, nor one the camera's own
// programs listen on.
TEST(SettingLimits, WebPortsBrowsersOpen)
{
    for (long long port : {1, 7, 21, 22, 25, 554, 6000, 6665, 6669, 10080, 0, 65536, -80, 555, 8002, 7654, 7832})
        EXPECT_EQ(tk_limit_web_port_fits(port), 0) << port;
    for (long long port : {2, 80, 443, 6664, 6670, 8080, 10081, 65535})
        EXPECT_EQ(tk_limit_web_port_fits(port), 1) << port;
}

} // namespace
