// Frames to the kit, by the slot's stream type: live (key-frame restarts, talk-
// back to a viewer that only talks), playback (its own time base, key frames
// only on request) and the pre-event buffer (paced to real time, video dropped
// until the next key frame after a failure). A refused frame is retried every
// 20 ms within its window.
//
// Runs on the media side's sender threads, one thread per slot. Each call works
// on a copy of the slot taken under the mutex; the pre-event state goes back
// only to the same viewer (the service id is checked again).
#include "tk_lv_internal.h"

#include "tk_log.h"
#include "tk_wallclock.h"

namespace {

const int64_t kRetryMs = 20;
const int64_t kPlaybackWindowMs = 20;
const int64_t kPreEventSlackMs = 500;
const int kCodecH264 = 10;
const int kCodecH265 = 11;

bool is_audio(const tk_media_frame_info *f)
{
    return f->frame_type == TK_FRAME_TYPE_AUDIO;
}

int frame_codec(const tk_media_frame_info *f)
{
    return is_audio(f) ? f->params.audio.codec : f->params.video.codec;
}

uint64_t frame_ts(const tk_media_frame_info *f)
{
    return f->timestamp > 0 ? (uint64_t)f->timestamp : 0;
}

// Sends with retries while the kit answers "busy"; any other refusal is final.
template <typename Send> int with_retries(Send send, int64_t window_ms)
{
    int rc = send();
    for (int64_t waited = 0; rc == LV_ERR_BUSY && waited < window_ms; waited += kRetryMs) {
        tk_sleep_ms(kRetryMs);
        rc = send();
    }
    return rc;
}

void intercom_send(const tk_lv_slot &s, const tk_media_frame_info *f, const uint8_t *data, int length)
{
    if (s.intercom_on)
        lv_voice_intercom_send_audio(s.service_id, data, length, frame_ts(f));
}

int send_live(const tk_lv_slot &s, const tk_media_frame_info *f, const uint8_t *data, int length)
{
    if (s.speaker_only) {
        if (is_audio(f))
            intercom_send(s, f, data, length);
        return 0;
    }
    if (s.key_request)
        tk_lv_stream_start(s.service_id, 0);
    int rc;
    if (is_audio(f)) {
        rc = tk_lv_send_audio(s.service_id, frame_codec(f), data, length, frame_ts(f), 0);
        intercom_send(s, f, data, length);
    } else {
        rc = tk_lv_send_video(s.service_id, frame_codec(f), data, length, f->frame_type == TK_FRAME_TYPE_KEY,
                              frame_ts(f), 0);
    }
    if (rc != 0)
        tk_log_error("live send error id:%ld", (long)s.service_id);
    return rc;
}

int send_pvr(const tk_lv_slot &s, const tk_media_frame_info *f, const uint8_t *data, int length)
{
    if (!s.playback_started) {
        tk_log_error("ali server not reay id:%ld", (long)s.service_id);
        return TK_ERR_FAIL;
    }
    bool key = f->frame_type == TK_FRAME_TYPE_KEY;
    if (s.key_only && !is_audio(f) && !key)
        return 0;
    int64_t ts = (int64_t)frame_ts(f) + (int64_t)s.playback_base - (int64_t)s.playback_start;
    uint64_t when = ts > 0 ? (uint64_t)ts : 0;
    int rc = is_audio(f) ? tk_lv_send_audio(s.service_id, frame_codec(f), data, length, when, kPlaybackWindowMs)
                         : tk_lv_send_video(s.service_id, frame_codec(f), data, length, key, when, kPlaybackWindowMs);
    if (rc != 0)
        tk_log_error("pvr send error id:%ld", (long)s.service_id);
    return rc;
}

// How long a pre-event frame may be retried: until it is half a second behind
// real time, counted from the first key frame.
int64_t pre_event_window(const tk_lv_pacing &p, uint64_t ts)
{
    if (!p.have_key)
        return kPreEventSlackMs;
    int64_t ahead = (int64_t)(ts - p.first_key_ts) - (int64_t)(tk_monotonic_ms() - p.first_ms);
    return ahead + kPreEventSlackMs;
}

int pre_event_video(const tk_lv_slot &s, tk_lv_pacing &p, const tk_media_frame_info *f, const uint8_t *data,
                    int length, int64_t window)
{
    uint64_t ts = frame_ts(f);
    bool key = f->frame_type == TK_FRAME_TYPE_KEY;
    if (!key && p.dropping) {
        p.dropped++;
        return 0;
    }
    if (!key && !p.have_key)
        tk_log_info("the first video frame is not I frame");
    if (key) {
        if (!p.have_key) {
            p.have_key = 1;
            p.first_key_ts = ts;
            window = pre_event_window(p, ts);
            tk_log_info("send the first frame I begin");
        }
        if (p.dropping) {
            tk_log_info("drop %d frame end", p.dropped);
            p.dropping = 0;
            p.dropped = 0;
        }
    }
    int rc = tk_lv_send_video(s.service_id, frame_codec(f), data, length, key, ts, window);
    if (key && rc == 0)
        tk_log_info("send the first frame I end");
    p.last_ts = ts;
    if (rc != 0) {
        tk_log_error("send error id:%ld", (long)s.service_id);
        tk_log_info("drop start");
        p.dropping = 1;
        p.dropped++;
    }
    return rc;
}

int send_pre_event(const tk_lv_slot &s, const tk_media_frame_info *f, const uint8_t *data, int length)
{
    tk_lv_pacing p = s.pacing;
    if (!p.started) {
        p.started = 1;
        p.first_ms = tk_monotonic_ms();
    }
    if (f->prebuffer_flag && !p.complete_sent) {
        tk_log_info("pre completed");
        lv_stream_send_pre_complete(s.service_id);
        p.complete_sent = 1;
    }
    if (s.key_request)
        tk_lv_stream_start(s.service_id, 0);
    int64_t window = pre_event_window(p, frame_ts(f));
    int rc;
    if (is_audio(f)) {
        rc = tk_lv_send_audio(s.service_id, frame_codec(f), data, length, frame_ts(f), window);
        intercom_send(s, f, data, length);
    } else {
        rc = pre_event_video(s, p, f, data, length, window);
    }
    tk_lv_pacing_store(s.handle, s.service_id, p);
    return rc;
}

const struct {
    int type;
    int (*send)(const tk_lv_slot &, const tk_media_frame_info *, const uint8_t *, int);
} senders[] = {
    {TK_LV_TYPE_LIVE, send_live},
    {TK_LV_TYPE_PLAYBACK, send_pvr},
    {TK_LV_TYPE_PRE_EVENT, send_pre_event},
};

} // namespace

int tk_lv_send_video(int service_id, int codec, const uint8_t *data, int length, int key, uint64_t ts,
                     int64_t window_ms)
{
    if (codec != kCodecH264 && codec != kCodecH265) {
        tk_log_error("ali cannot support:%d", codec);
        return TK_ERR_FAIL;
    }
    int flag = codec == kCodecH264 ? LV_VIDEO_H264 : LV_VIDEO_H265;
    int rc = with_retries([&] { return lv_stream_send_video(service_id, flag, data, length, key ? 1 : 0, ts); },
                          window_ms);
    if (rc != 0) {
        tk_log_error("ali lv_stream_send_video service_id:%d ret:%d", service_id, rc);
        return TK_ERR_FAIL;
    }
    return 0;
}

int tk_lv_send_audio(int service_id, int codec, const uint8_t *data, int length, uint64_t ts, int64_t window_ms)
{
    if (codec != TK_AUDIO_CODEC_G711A) {
        tk_log_error("ali cannot support:%d", codec);
        return TK_ERR_FAIL;
    }
    int rc = with_retries([&] { return lv_stream_send_audio(service_id, LV_AUDIO_G711A, data, length, ts); },
                          window_ms);
    if (rc != 0) {
        tk_log_error("ali lv_stream_send_audio service_id:%d ret:%d", service_id, rc);
        return TK_ERR_FAIL;
    }
    return 0;
}

int tk_lv_stream_send(intptr_t handle, const tk_media_frame_info *frame, const uint8_t *data, int length)
{
    tk_lv_slot slot;
    // The pending key-frame request goes with the first real frame.
    if (!frame || !tk_lv_stream_session_get(handle, &slot, data && length > 0)) {
        tk_log_error("bad parameter, handle:%lu", (unsigned long)handle);
        return TK_ERR_PARAM;
    }
    if (length == 0)
        return 0;
    if (!data || length < 0) {
        tk_log_error("bad parameter, handle:%lu", (unsigned long)handle);
        return TK_ERR_PARAM;
    }
    for (const auto &s : senders)
        if (s.type == slot.stream_type)
            return s.send(slot, frame, data, length);
    tk_log_error("not support service type:%d\n", slot.stream_type);
    return TK_ERR_FAIL;
}
