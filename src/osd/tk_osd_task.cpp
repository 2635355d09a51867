// The task "tk_osd_proc": every 500 ms the clock's text, and any text marked for
// redraw or re-creation, rendered into its overlay region.
#include "tk_log.h"
#include "tk_os.h"
#include "tk_osd_internal.h"
#include "tov_time.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

std::atomic<void (*)(void)> pass_hook{nullptr};

// What the task last rendered, per stream and type.
struct Rendered {
    char text[512] = "";
    int scale = 0;
};

void refresh(osd_region &r, const osd_setting &set)
{
    int ret = tk_api_osd_refresh_bitmap(&r, set.color, set.outline);
    if (ret != 0)
        tk_log_error("tk_api_osd_refresh_bitmap Error with %#x.", (unsigned)ret);
}

void pass_one(osd_args *a, int s, int t, Rendered &last)
{
    osd_setting &set = a->set[s][t];
    osd_region &r = a->reg[s][t];
    if (t == TK_OSD_TIME) {
        // Whole seconds of local time: for example 10,500 ms with a zone of 3600 s gives (10500 +
        // 3600000) / 1000 = 3610.
        long long local = (tov_TIME_now_ms() + (long long)tov_TIME_zone_seconds() * 1000) / 1000;
        tk_osd_time_text(local, set.text, sizeof set.text);
    } else if (t == TK_OSD_BITRATE) {
        snprintf(set.text, sizeof set.text, "%s", "BR=0K/s");
    }
    // A pending re-creation is handled before any text comparison. On failure the flag stays set,
    // so the next pass retries it. On success `last` is left alone, so the next pass still
    // compares against the text rendered before.
    if (set.recreate) {
        tk_log_info("=================reinitialization==venc:%d osd_type=%d=================", s, t);
        int ret = osd_update_cfg(s, t, 1);
        if (ret != 0) {
            tk_log_error("osd_update_cfg Error with %#x.", (unsigned)ret);
            return;
        }
        set.recreate = false;
        if (r.exists)
            refresh(r, set);
        return;
    }
    bool same_text = strcmp(set.text, last.text) == 0;
    // A new text or scale reworks the region's configuration. It is rebuilt only when the scale or
    // the text length changed, so a clock going from one second to the next keeps its region.
    if (!same_text || set.scale != last.scale) {
        bool recreate = set.scale != last.scale || strlen(set.text) != strlen(last.text);
        int ret = osd_update_cfg(s, t, recreate);
        // Returning before `last` is updated makes the next pass see the same change and try
        // again.
        if (ret != 0) {
            tk_log_error("osd_update_cfg Error with %#x.", (unsigned)ret);
            return;
        }
    }
    // Nothing new and no redraw requested, so there is nothing to render.
    if (same_text && !set.redraw)
        return;
    snprintf(last.text, sizeof last.text, "%s", set.text);
    last.scale = set.scale;
    // Title and custom text are recorded here, but their bitmap is refreshed only when a redraw is
    // requested.
    if ((t == TK_OSD_TITLE || t == TK_OSD_CUSTOM) && !set.redraw)
        return;
    set.redraw = false;
    if (r.exists)
        refresh(r, set);
}

} // namespace

extern "C" void tk_osd_pass_register(void (*fn)(void))
{
    pass_hook = fn;
}

extern "C" void tk_osd_proc(void *arg)
{
    osd_args *a = static_cast<osd_args *>(arg);
    // Cleared at each start of the task, so the first pass treats every non-empty text as changed.
    static Rendered last[TK_OSD_STREAMS][TK_OSD_TYPES];
    for (auto &stream : last)
        for (Rendered &r : stream)
            r = Rendered();
    tk_log_info("osd_proc start");
    while (a->run && !tk_task_stop_requested()) {
        {
            // One lock covers all streams and types. The hook runs after the lock is released.
            std::lock_guard<std::mutex> lock(a->mutex);
            for (int s = 0; s < TK_OSD_STREAMS; s++)
                for (int t = 0; t < TK_OSD_TYPES; t++)
                    pass_one(a, s, t, last[s][t]);
        }
        // The hook is atomic because `tk_osd_pass_register` may swap it from another thread while
        // this loop loads it.
        if (void (*fn)(void) = pass_hook.load())
            fn();
        tk_sleep_ms(500);
    }
    tk_log_error("!!!!!!!!!!!!!!!!!!!!!!!!!! TEST  {%s_%d}\n", "tk_osd_proc", 1);
}
