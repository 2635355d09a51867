// The accessors that do more than convert: the time zone (cached, applied to the
// time module) and the resolution (stored as its text, read back as a code).
#include "tk_syscfg_keys.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// -1 until the first successful read or set; read and written as a whole.
std::atomic<long long> zone_cache{-1};

struct resolution_name {
    int code;
    const char *text;
};

const resolution_name resolutions[] = {{4, "1920x1080"}, {2, "1280x720"}, {1, "640x480"}};

} // namespace

long long tk_api_syscfg_get_sys_time_zone(void)
{
    long long cached = zone_cache.load();
    if (cached != -1)
        return cached;
    char buf[32] = "";
    if (tk_api_syscfg_single_get(TK_SYSCFG_RW_CONFIG, "rw_sys_time_zone", buf, sizeof buf) != 0)
        return -1;
    long long offset = atoll(buf);
    zone_cache = offset;
    return offset;
}

int tk_api_syscfg_set_sys_time_zone(long long offset_ms)
{
    char buf[32];
    snprintf(buf, sizeof buf, "%lld", offset_ms);
    tk_api_syscfg_single_set(TK_SYSCFG_RW_CONFIG, "rw_sys_time_zone", buf);
    zone_cache = offset_ms;
    // Whole hours east of UTC, truncated toward zero, as the zone index 25 - 2h.
    tk_api_syscfg_set_zone((int)(25 - (offset_ms / 3600000) * 2), 0, (int)(offset_ms % 3600000));
    return 0;
}

int tk_api_syscfg_get_sys_resolution(void)
{
    char buf[32] = "";
    if (tk_api_syscfg_single_get(TK_SYSCFG_RW_CONFIG, "rw_sys_resolution", buf, sizeof buf) != 0)
        return -1;
    for (const resolution_name &r : resolutions)
        if (strcmp(buf, r.text) == 0)
            return r.code;
    return -1;
}

int tk_api_syscfg_set_sys_resolution(int code)
{
    const char *text = code == 1 ? "640x480" : code == 2 ? "1280x720" : "1920x1080";
    return tk_api_syscfg_single_set(TK_SYSCFG_RW_CONFIG, "rw_sys_resolution", text);
}
