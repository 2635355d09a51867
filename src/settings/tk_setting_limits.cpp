// The table of what each setting can hold, and the checks over it.
#include "tk_setting_limits.h"

#include "tk_conv.h"
#include "tk_log.h"

#include <cstdio>

namespace {

// which repeats the row's enum value so row_of can check that the row sits at its own index; lo
// and hi are inclusive and long long so the time-zone offset and 2147483647 fit.
struct limit_row {
    tk_limit which;
    const char *name;
    long long lo, hi;
};

// In the enum's order (checked by the test of this table); the names are the
// web pages' field names.
const limit_row rows[] = {
    {TK_LIMIT_IMG_BRIGHTNESS, "brightness", 0, 255},
    {TK_LIMIT_IMG_CONTRAST, "contrast", 0, 255},
    {TK_LIMIT_IMG_SATURATION, "saturation", 0, 329},
    {TK_LIMIT_IMG_SHARPNESS, "sharpness", 0, 625},
    {TK_LIMIT_IMG_HLC, "HLC", 0, 100},
    {TK_LIMIT_IMG_LOW_ENHANCEMENT, "lowEnhancement", 0, 255},
    {TK_LIMIT_IMG_GAIN, "gain", 0, 255},
    {TK_LIMIT_IMG_NIGHT_FACE, "nightFaceEnhancement", 0, 255},
    {TK_LIMIT_IMG_LICENSE_PLATE, "licensePlate", 0, 255},
    {TK_LIMIT_IMG_WDR, "WDCompensation", 0, 255},
    {TK_LIMIT_IMG_ANTI_FLICKER, "antiFlicker", 0, 1},
    {TK_LIMIT_IMG_MIRROR, "videoMirr", 0, 3},
    {TK_LIMIT_IMG_WHITE_BALANCE, "whiteBalance", 0, 4},
    {TK_LIMIT_IMG_EXPOSURE, "exposure", 0, 10},
    {TK_LIMIT_IMG_REGION, "regionCompensation", 0, 10},
    {TK_LIMIT_VIDEO_CODEC, "codec", 10, 11},
    {TK_LIMIT_VIDEO_FPS, "fps", 5, 25},
    {TK_LIMIT_VIDEO_MAIN_BITRATE, "main bps", 16, 2048},
    {TK_LIMIT_VIDEO_SUB_BITRATE, "sub bps", 16, 1024},
    {TK_LIMIT_VIDEO_RATE_MODE, "VBR", 0, 2},
    {TK_LIMIT_VIDEO_GOP, "Iframe", 5, 200},
    {TK_LIMIT_AUDIO_MIC_SWITCH, "audioInEnable", 0, 1},
    {TK_LIMIT_AUDIO_MIC_VOLUME, "gainIn", 0, 10},
    {TK_LIMIT_AUDIO_SPEAKER_VOLUME, "gainOut", 0, 10},
    {TK_LIMIT_LIGHT_FILL_MODE, "lightFillMode", 0, 2},
    {TK_LIMIT_LIGHT_DAYNIGHT_MODE, "nightVisionMode", 0, 3},
    {TK_LIMIT_LIGHT_DURATION, "duration", 0, 60},
    {TK_LIMIT_LIGHT_AUTO_ADJ, "autoAdj", 0, 1},
    {TK_LIMIT_LIGHT_BRIGHTNESS, "brightness", 0, 100},
    {TK_LIMIT_LIGHT_ON_SENSITIVITY, "onSensitivity", 0, 100},
    {TK_LIMIT_LIGHT_OFF_SENSITIVITY, "offSensitivity", 0, 100},
    {TK_LIMIT_OSD_SHOW, "show", 0, 1},
    {TK_LIMIT_FRAME_X, "x", 0, 1920},
    {TK_LIMIT_FRAME_Y, "y", 0, 1080},
    {TK_LIMIT_PRIVACY_SWITCH, "privacyMask", 0, 1},
    {TK_LIMIT_NET_SWITCH, "switch", 0, 1},
    {TK_LIMIT_NET_WEB_PORT, "webPort", 1, 65535},
    // JCP
    {TK_LIMIT_JCP_VOLUME, "involume", 0, 100},
    {TK_LIMIT_JCP_OSD_COLOR, "osdcolormode", 0, 3},
    {TK_LIMIT_JCP_TITLE_LEN, "name", 1, 63},
    {TK_LIMIT_JCP_INTERVAL, "interval", 0, 3600},
    // Cloud properties: the names are the cloud's.
    {TK_LIMIT_CLOUD_SWITCH, "switch", 0, 1},
    {TK_LIMIT_CLOUD_STREAM_QUALITY, "StreamVideoQuality", 0, 2},
    {TK_LIMIT_CLOUD_DAYNIGHT_MODE, "DayNightMode", 0, 3},
    {TK_LIMIT_CLOUD_MOTION_LEVEL, "MotionDetectSensitivity", 0, 3},
    {TK_LIMIT_CLOUD_CRY_LEVEL, "InfantCryDetectSensitivity", 0, 5},
    {TK_LIMIT_CLOUD_ALARM_FREQUENCY, "AlarmFrequencyLevel", 0, 2},
    {TK_LIMIT_CLOUD_ALARM_SOUND, "AlarmSoundLevel", 0, 2},
    {TK_LIMIT_CLOUD_RECORD_MODE, "StorageRecordMode", 0, 2},
    {TK_LIMIT_CLOUD_VOLUME, "volume", 0, 100},
    {TK_LIMIT_CLOUD_LOG_LEVEL, "LogLevel", 1, 5},
    {TK_LIMIT_CLOUD_LOG_STORE, "LogStoreMode", 2, 4},
    {TK_LIMIT_CLOUD_TIME_ZONE, "offset", -50400000, 50400000},
    {TK_LIMIT_CLOUD_TIME_ZONE_ID, "id", 0, 2147483647},
    // Web settings service
    {TK_LIMIT_WEB_DEFAULT, "default", 0, 1},
    {TK_LIMIT_PRIVACY_AREAS, "privacy areas", 0, 4},
    {TK_LIMIT_VIDEO_STREAM, "streamMode", 0, 1},
    {TK_LIMIT_WEEKDAY, "reapeatDay", 1, 7},
    {TK_LIMIT_DAY_SECONDS, "time", 0, 86399},
};
// Only the count is checked at compile time: a missing row stops the build, but two swapped rows
// still compile and row_of then answers kUnknown for both.
static_assert(sizeof rows / sizeof rows[0] == TK_LIMIT_COUNT, "one row per setting");

// Its range is empty (lo 0 above hi -1), so every value refused through it fails, with the name
// "setting" in the log.
const limit_row kUnknown = {TK_LIMIT_COUNT, "setting", 0, -1};

const limit_row &row_of(tk_limit which)
{
    // The unsigned cast turns a negative value into a large one, so one comparison rejects both
    // below 0 and at or beyond TK_LIMIT_COUNT: (tk_limit)-1 gives kUnknown.
    return (unsigned)which < TK_LIMIT_COUNT && rows[which].which == which ? rows[which] : kUnknown;
}

// Shared by the number and text checks; what comes already formatted, since the refused value may
// not be representable as a long long.
void log_refused(const limit_row &r, const char *what)
{
    tk_log_error("%s %s is not a whole number in %lld..%lld, refused", r.name, what, r.lo, r.hi);
}

} // namespace

int tk_limit_fits(tk_limit which, long long value)
{
    const limit_row &r = row_of(which);
    // Both bounds are inclusive: for fps, 5 and 25 fit, while 26 is refused and logged as "fps 26
    // is not in 5..25, refused".
    if (value >= r.lo && value <= r.hi)
        return 1;
    tk_log_error("%s %lld is not in %lld..%lld, refused", r.name, value, r.lo, r.hi);
    return 0;
}

int tk_limit_fits_number(tk_limit which, double value, long long *out)
{
    const limit_row &r = row_of(which);
    long long n = 0;
    // The row's bounds go to tk_conv_whole_number, which decides both wholeness and range; n is
    // used only when it succeeds.
    if (!tk_conv_whole_number(value, r.lo, r.hi, &n)) {
        char text[48];
        // %.17g prints enough digits to tell a near-whole value from a whole one:
        // 25.000000000000004 is shown as such, not as 25.
        snprintf(text, sizeof text, "%.17g", value);
        log_refused(r, text);
        return 0;
    }
    // out is optional and left untouched on a refusal, so a caller's old value survives a failed
    // check.
    if (out)
        *out = n;
    return 1;
}

int tk_limit_fits_text(tk_limit which, const char *text, long long *out)
{
    const limit_row &r = row_of(which);
    long long n = 0;
    if (!tk_conv_whole_text(text, r.lo, r.hi, &n)) {
        char shown[48];
        // At most 40 bytes of the text are shown, in quotes, so a long input cannot flood the log;
        // the quotes and NUL bring it to 43, within the 48 bytes. A null text is logged as "".
        snprintf(shown, sizeof shown, "\"%.40s\"", text ? text : "");
        log_refused(r, shown);
        return 0;
    }
    if (out)
        *out = n;
    return 1;
}

// Names repeat across rows ("brightness", "switch"), so a name alone does not tell which setting
// was refused.
const char *tk_limit_name(tk_limit which) { return row_of(which).name; }
long long tk_limit_lo(tk_limit which) { return row_of(which).lo; }
long long tk_limit_hi(tk_limit which) { return row_of(which).hi; }
