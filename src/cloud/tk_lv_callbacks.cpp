// The kit's callbacks for viewers' streams (start, stop, playback commands), the
// picture a viewer asks for, the record queries and the kit's log lines. They run
// on the kit's thread, one at a time.
#include "tk_lv_internal.h"

#include "iot_client.h"
#include "tk_hdi_venc.h"
#include "tk_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// Size handed to tk_hdi_venc_catch_jpeg as the buffer room; a picture that does not fit fails the
// capture.
const uint32_t kPictureRoom = 128 * 1024;
const int kPicUploadResultEvent = 6;
const double kStoragePlaybackValue = 10000;
const int kLogTextMax = 2048;

// A new slot of a stream type; -1 when all slots are taken (the viewer then gets
// neither a stream nor a notice).
int add_slot(int service_id, const tk_lv_slot &init, tk_lv_slot *slot)
{
    // tk_lv_session_add fills the slot under the lock and raises the P2P added event; the find
    // that follows reads the slot back so the copy carries the handle and service id the add set.
    int index = tk_lv_session_add(service_id, init);
    if (index < 0) {
        tk_log_error("no free session for service_id:%d", service_id);
        return -1;
    }
    tk_lv_session_find(service_id, slot);
    return index;
}

// Adds the slot, starts its stream and tells the application.
int start_slot(int service_id, const tk_lv_slot &init, double start_value, uint64_t position)
{
    tk_lv_slot slot;
    if (add_slot(service_id, init, &slot) < 0)
        return -1;
    // Stream start and notice come only after a slot was got, so a viewer without a slot triggers
    // neither.
    tk_lv_stream_start(service_id, start_value);
    tk_lv_notify_start(slot, position);
    return 0;
}

tk_lv_slot playback_slot(uint64_t start_ms, uint64_t position_ms, uint64_t base_ms)
{
    // All times in milliseconds; speed starts at 1.
    tk_lv_slot s;
    s.stream_type = TK_LV_TYPE_PLAYBACK;
    s.speed = 1;
    s.playback_start = start_ms;
    s.position = position_ms;
    s.playback_base = base_ms;
    return s;
}

// The recording number of a storage file named "file_<n>"; 0 otherwise.
uint64_t file_number(const char *name)
{
    int n = 0;
    // For example "file_12" gives 12, while "clip" or "file_-3" gives 0.
    if (sscanf(name, "file_%d", &n) != 1 || n < 0)
        return 0;
    return (uint64_t)n;
}

int start_storage_file(int service_id, const lv_stream_param *p)
{
    if (!p) { // checked first: a request that cannot start must not take a slot
        tk_log_error("bad parameter");
        return -1;
    }
    uint64_t n = file_number(p->file_name);
    // Example: file_12 with offset 5 and base_time 100 gives playback_start 12000, position 17000
    // and playback_base 100000.
    tk_lv_slot init = playback_slot(n * 1000, (n + p->offset) * 1000, (uint64_t)p->base_time * 1000);
    return start_slot(service_id, init, kStoragePlaybackValue, init.position);
}

int start_by_time(int service_id, const lv_stream_param *p)
{
    if (!p) {
        tk_log_error("bad parameter");
        return -1;
    }
    tk_log_info("play by time,starttime:%u stopttime:%u", p->start_time, p->stop_time);
    // Example: start_time 1000, offset 30, stop_time 1600 gives playback_start 1000000, position
    // 1030000 and a start value of 600.
    tk_lv_slot init = playback_slot((uint64_t)p->start_time * 1000, ((uint64_t)p->start_time + p->offset) * 1000, 0);
    return start_slot(service_id, init, (double)p->stop_time - (double)p->start_time, init.position);
}

int start_live_kind(int service_id, int type)
{
    tk_lv_slot init;
    init.stream_type = type;
    return start_slot(service_id, init, 0, 0);
}

/* Playback commands */
typedef void (*command_fn)(const tk_lv_slot &slot, const lv_stream_cmd_param *p);

void cmd_start(const tk_lv_slot &slot, const lv_stream_cmd_param *)
{
    // Looked up by service id, so a slot removed in the meantime is skipped without notice.
    tk_lv_session_update(
        slot.service_id,
        [](tk_lv_slot &s) {
            s.stream_type = TK_LV_TYPE_PLAYBACK;
            s.playback_started = 1;
        },
        nullptr);
}

// Pause and resume leave the slot unchanged and only tell the application, the flag telling which.
void cmd_pause(const tk_lv_slot &slot, const lv_stream_cmd_param *) { tk_lv_notify_playback_cmd(slot, true); }
void cmd_resume(const tk_lv_slot &slot, const lv_stream_cmd_param *) { tk_lv_notify_playback_cmd(slot, false); }

void cmd_seek(const tk_lv_slot &slot, const lv_stream_cmd_param *p)
{
    tk_lv_slot now;
    uint64_t seek = p->seek_time;
    // The new position is playback_start plus seek_time, e.g. 12000 plus 3000 gives 15000; the
    // start notice is resent at that position only if the slot still exists.
    if (tk_lv_session_update(slot.service_id, [seek](tk_lv_slot &s) { s.position = s.playback_start + seek; }, &now))
        tk_lv_notify_start(now, now.position);
}

void cmd_stop(const tk_lv_slot &slot, const lv_stream_cmd_param *) { tk_lv_notify_stop(slot); }
// Restarts at position 0 with the speed and key_only the caller has just written into the slot.
void cmd_set_param(const tk_lv_slot &slot, const lv_stream_cmd_param *) { tk_lv_notify_start(slot, 0); }

void cmd_iframe(const tk_lv_slot &slot, const lv_stream_cmd_param *)
{
    tk_lv_slot now;
    // The flag is raised under the lock; tk_lv_stream_session_get clears it when asked with
    // take_key_request.
    if (tk_lv_session_update(slot.service_id, [](tk_lv_slot &s) { s.key_request = 1; }, &now))
        tk_lv_notify_iframe(now);
}

const struct {
    int cmd;
    const char *name;
    command_fn fn;
} commands[] = {
    {LV_CMD_START, "pvr start", cmd_start},   {LV_CMD_PAUSE, "pvr pause", cmd_pause},
    {LV_CMD_RESUME, "pvr resume", cmd_resume}, {LV_CMD_SEEK, "pvr seek", cmd_seek},
    {LV_CMD_STOP, "pvr stop", cmd_stop},       {LV_CMD_SET_PARAM, "pvr set param", cmd_set_param},
    {LV_CMD_IFRAME, "iframe", cmd_iframe},
};

} // namespace

int start_push_streaming_cb(int service_id, int type, const lv_stream_param *param)
{
    tk_log_info("startPushStreamingCallback:%d %d", service_id, type);
    // An unknown stream type takes no slot.
    switch (type) {
    case LV_STREAM_LIVE:
        return start_live_kind(service_id, TK_LV_TYPE_LIVE);
    case LV_STREAM_BY_TIME:
        return start_by_time(service_id, param);
    case LV_STREAM_STORAGE_FILE:
        return start_storage_file(service_id, param);
    case LV_STREAM_PRE_EVENT:
        tk_log_info("pre event record");
        return start_live_kind(service_id, TK_LV_TYPE_PRE_EVENT);
    default:
        tk_log_error("bad parameter");
        return -1;
    }
}

int stop_push_streaming_cb(int service_id)
{
    tk_log_info("stopPushStreamingCallback:%d", service_id);
    tk_lv_slot slot;
    // The stop notice goes out before the slot is deleted, so it still carries the slot's data;
    // deletion then raises the P2P removed event.
    if (!tk_lv_session_find(service_id, &slot)) {
        tk_log_error("bad parameter");
        return -1;
    }
    tk_lv_notify_stop(slot);
    tk_lv_session_del(service_id);
    return 0;
}

int on_push_streaming_cmd_cb(int service_id, int cmd, const lv_stream_cmd_param *param)
{
    // The zeroed copy only serves the log line; a null param still fails below.
    lv_stream_cmd_param p = param ? *param : lv_stream_cmd_param{};
    tk_log_info("service_id:%d, cmd:%d speed:%u key:%u", service_id, cmd, p.speed, p.key_only);
    tk_lv_slot slot;
    // Speed and key_only are written before any command runs, even for a command not in the table,
    // so every command works on the updated copy.
    bool found = param && tk_lv_session_update(
                              service_id,
                              [&p](tk_lv_slot &s) {
                                  s.speed = (int32_t)p.speed;
                                  s.key_only = p.key_only ? 1 : 0;
                              },
                              &slot);
    if (!found) {
        tk_log_error("param error");
        return -1;
    }
    // Runs every matching entry rather than stopping at the first; a cmd with no entry still
    // returns 0.
    for (const auto &c : commands) {
        if (c.cmd == cmd) {
            tk_log_info("%s", c.name);
            c.fn(slot, &p);
        }
    }
    return 0;
}

int queryStorageRecordCallback(int, const char *) { return 0; }

int queryStorageRecordByMonthCallback(int, const char *) { return 0; }

int triggerRecordCallback(int, int, int)
{
    tk_log_error("%s", "");
    return 0;
}

int triggerPicCaptureCallback(const char *trigger_id)
{
    const char *trigger = trigger_id ? trigger_id : "";
    // The buffer is owned by unique_ptr with free, so each early return releases it; reset frees
    // it before the event is posted.
    std::unique_ptr<uint8_t, decltype(&free)> jpeg((uint8_t *)malloc(kPictureRoom), free);
    if (!jpeg) {
        tk_log_error("no memory");
        return -1;
    }
    uint32_t length = 0;
    if (tk_hdi_venc_catch_jpeg(jpeg.get(), kPictureRoom, &length) != 0) {
        tk_log_error("tk_hdi_venc_catch_jpeg failed");
        return -1;
    }
    int rc = lv_post_alarm_picture(jpeg.get(), (int)length, 0, trigger, "");
    tk_log_info("[POST PIC] jpeg_len:%d, trigger_id:%s %s", (int)length, trigger, rc == 0 ? "success" : "failed");
    jpeg.reset();
    char result[16];
    // The post result as decimal text, which fits the 16 bytes for any int.
    snprintf(result, sizeof result, "%d", rc);
    // The result event is posted whether or not the upload succeeded, and the callback returns 0
    // in both cases.
    iot_client_post_event(kPicUploadResultEvent, result);
    return 0;
}

void ali_log_cb(int level, const char *, int, const char *fmt, ...)
{
    enum { LEVEL_VERBOSE = 6 };
    // Verbose lines and lines without a format are dropped.
    if (level == LEVEL_VERBOSE || !fmt)
        return;
    char text[kLogTextMax];
    va_list ap;
    va_start(ap, fmt);
    // vsnprintf truncates longer lines to kLogTextMax - 1 characters.
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    // Levels 2 and 3 go to the error log, every other level to the debug log.
    if (level == 2 || level == 3)
        tk_log_error("ali::%s", text);
    else
        tk_log_debug("ali::%s", text);
}
