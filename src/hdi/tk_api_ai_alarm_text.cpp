// The alarm text ("TYPE=...; DATE=...;" in local time) and the sink that carries
// it to the RTSP clients' extra channel; also the clock and cloud-event helpers
// the alarm files share.
#include "tk_api_ai_alarm.h"
#include "tk_api_ai_alarm_internal.h"

#include "tk_api_client.h"
#include "tk_syscfg_keys.h"
#include "tk_wallclock.h"

#include <atomic>
#include <cstdio>
#include <ctime>

namespace {

// Atomic because the stream set-up may register the sink while an alarm thread reads it; it stays
// null until registered, and a null sink drops the text.
std::atomic<tk_api_ai_alarm_text_sink> sink{nullptr};

// Kinds not in the table get null, so tk_api_ai_alarm_text_format returns 0 and nothing reaches
// the sink.
const char *text_format(int kind)
{
    static const struct {
        int kind;
        const char *format;
    } formats[] = {
        {TOVALARM_MOTION, "TYPE=MOTIONDETECT; DATE=%s;"}, {TOVALARM_HUMAN, "TYPE=HUMANDETECT; DATE=%s;"},
        {TOVALARM_VG_LINE, "TYPE=VGLINEDETECT; DATE=%s;"}, {TOVALARM_VG_RECT, "TYPE=VGRECTDETECT; DATE=%s;"},
        {TOVALARM_OCCLUDE, "TYPE=VIDEOSHIELD; DATE=%s;"},
    };
    for (const auto &f : formats)
        if (f.kind == kind)
            return f.format;
    return nullptr;
}

} // namespace

int tk_ai_now_s(void)
{
    struct timeval tv;
    tk_wallclock_now(&tv);
    return (int)tv.tv_sec;
}

void tk_ai_cloud_event(int type)
{
    tk_api_client_iot_post_event(type, nullptr);
}

extern "C" {

void tk_api_ai_set_alarm_text_sink(tk_api_ai_alarm_text_sink fn)
{
    sink = fn;
}

int tk_api_ai_alarm_text_format(const tk_alarm_info *info, char *buf, int len)
{
    const char *format = info ? text_format(info->event_type) : nullptr;
    if (!format || !buf || len <= 0)
        return 0;
    struct timeval tv;
    tk_wallclock_now(&tv);
    long long zone = tk_api_syscfg_get_sys_time_zone();
    if (zone == -1)
        zone = 0; // unreadable: UTC
    // The zone setting is added as milliseconds before the split into seconds, so gmtime_r yields
    // the local wall time; with zone 28800000, 10:00:00 UTC prints as 18:00:00.
    long long ms = (long long)tv.tv_sec * 1000 + tv.tv_usec / 1000 + zone;
    time_t local = (time_t)(ms / 1000);
    struct tm tm = {};
    gmtime_r(&local, &tm);
    char date[32];
    snprintf(date, sizeof date, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
             tm.tm_hour, tm.tm_min, tm.tm_sec);
    int n = snprintf(buf, len, format, date);
    // snprintf reports the length the whole text needs, so a cut text returns len - 1: with len 16
    // and a 40-character text, 15.
    return n < 0 ? 0 : (n < len ? n : len - 1);
}

int tk_api_ai_alarm_text(const tk_alarm_info *info)
{
    char text[1024];
    int n = tk_api_ai_alarm_text_format(info, text, sizeof text);
    // Loaded once so that a sink set concurrently cannot change between the null test and the
    // call.
    tk_api_ai_alarm_text_sink fn = sink;
    if (n > 0 && fn)
        fn(text, n);
    return n;
}

} // extern "C"
