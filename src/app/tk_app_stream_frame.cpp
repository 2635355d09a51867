// The frame callbacks: every encoded frame gets a wall-clock time stamp (its
// encoder time stamp plus an offset taken at the first main key frame after the
// clock became known), each stream's time stamps are kept rising, and the frame
// goes to the media bridge (once the offset is known) and to the media dispatch.
#include "tk_app_stream.h"

#include "tk_api_dispatch.h"
#include "tk_api_stream_bridge.h"
#include "tk_app_stream_internal.h"
#include "tk_log.h"
#include "tk_os.h"
#include "tk_wallclock.h"

#include <atomic>

namespace {

tk_handle stream_mutex; // the clock offset and the resynchronise flag
uint64_t clock_offset;
bool resync_pending;

// Last time stamps of the main video, the sub video and the audio; each is
// written by one channel's thread.
std::atomic<uint64_t> last_ts[3];
enum { LAST_MAIN, LAST_SUB, LAST_AUDIO };

uint64_t wallclock_ms(void)
{
    struct timeval tv;
    tk_wallclock_now(&tv);
    return (uint64_t)tv.tv_sec * 1000 + (uint64_t)tv.tv_usec / 1000;
}

// The frame's wall-clock time stamp; a main key frame takes a pending resync.
uint64_t wall_ts(const tk_hdi_frame *f, bool main_key, uint64_t *offset_out)
{
    tk_mutex_lock(stream_mutex, -1);
    if (resync_pending && main_key) {
        tk_log_info("tk_app_stream_set_time enter");
        uint64_t now = wallclock_ms();
        clock_offset = now - f->pts;
        if (clock_offset == 0)
            tk_log_info("cur_time:%llu, cur_pts:%llu", (unsigned long long)now, (unsigned long long)f->pts);
        resync_pending = false;
    }
    uint64_t offset = clock_offset;
    tk_mutex_unlock(stream_mutex);
    *offset_out = offset;
    return f->pts + offset;
}

uint64_t rising(int which, uint64_t ts)
{
    uint64_t next = tk_app_stream_ts_next(last_ts[which].load(std::memory_order_relaxed), ts);
    last_ts[which].store(next, std::memory_order_relaxed);
    return next;
}

void deliver(int main_flag, int id, int codec, int frame_type, const tk_hdi_frame *f, uint64_t ts, uint64_t offset)
{
    if (offset != 0)
        tk_api_stream_bridge_post_frame(tk_app_bridge, id, codec, frame_type, f->data, f->len, ts);
    tk_api_dispatch_inject(tk_app_dispatch, main_flag, id, codec, frame_type, f->data, f->len, ts, ts);
}

} // namespace

void tk_app_stream_clock_init(void)
{
    if (!stream_mutex)
        tk_mutex_create(&stream_mutex);
}

void tk_app_stream_time_resync(void)
{
    tk_log_info("---->>tk_app_time_notify");
    tk_mutex_lock(stream_mutex, -1);
    resync_pending = true;
    tk_mutex_unlock(stream_mutex);
}

int tk_app_venc_notify(tk_hdi_frame *frame)
{
    bool main = tk_app_stream_kind_by_handle(frame->handle) == TK_APP_KIND_MAIN;
    uint64_t offset;
    uint64_t ts = wall_ts(frame, main && frame->frame_type == TK_HDI_FRAME_KEY, &offset);
    ts = rising(main ? LAST_MAIN : LAST_SUB, ts);
    deliver(main ? 1 : 0, tk_app_stream_id_by_handle(frame->handle), frame->codec, frame->frame_type, frame, ts,
            offset);
    return 0;
}

int tk_app_aenc_notify(tk_hdi_frame *frame)
{
    uint64_t offset;
    uint64_t ts = rising(LAST_AUDIO, wall_ts(frame, false, &offset));
    deliver(1, tk_app_astream.stream_id, frame->codec, frame->frame_type, frame, ts, offset);
    return 0;
}
