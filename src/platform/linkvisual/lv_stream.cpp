// The camera's calls on a viewer's stream: start, video and audio frames, the
// pre-event notice, device talk-back and alarm pictures. Each lands in the
// viewer's file under tmp/lvsim/.
#include "lv_kit_internal.h"
#include "lvsim.h"

#include <cstdio>
#include <string>

namespace {

// Decides in lv_stream_start_service whether a new start keeps the open file. It compares the
// codec and fps and every audio field with the values stored when the sink was last opened.
bool same_params(const lv_service &s, const lv_video_param &v, const lv_audio_param &a)
{
    return s.video.codec == v.codec && s.video.fps == v.fps && s.audio.format == a.format &&
           s.audio.sample_rate == a.sample_rate && s.audio.sample_bits == a.sample_bits &&
           s.audio.channel == a.channel;
}

// Rejects a null pointer. Otherwise it takes a format from LV_AUDIO_PCM to LV_AUDIO_AAC, a
// sample_rate from 0 to 12, and sample_bits and channel of 0 or 1.
bool audio_ok(const lv_audio_param *a)
{
    return a && a->format >= LV_AUDIO_PCM && a->format <= LV_AUDIO_AAC && a->sample_rate >= 0 &&
           a->sample_rate <= 12 && (a->sample_bits == 0 || a->sample_bits == 1) && (a->channel == 0 || a->channel == 1);
}

// The service of a camera call, or the call's error.
int find(int service_id, std::shared_ptr<lv_service> &out)
{
    // No kit gives LV_ERR_STATE. An unknown id gives LV_ERR_NO_SERVICE and leaves out empty, so
    // callers may use out only when 0 comes back.
    std::shared_ptr<lv_kit> kit = lv_kit_get();
    if (!kit)
        return LV_ERR_STATE;
    out = lv_kit_service(*kit, service_id);
    return out ? 0 : LV_ERR_NO_SERVICE;
}

// Under the service's lock: the refuse knob and the started check.
int admit(lv_service &s)
{
    // closed is checked before started, and the refuse knob only counts down on an open, started
    // service. For example, with refuse 2 the first two frames get LV_ERR_BUSY and the third goes
    // through.
    if (s.closed)
        return LV_ERR_NO_SERVICE;
    if (!s.started)
        return LV_ERR_STATE;
    if (s.refuse > 0) {
        s.refuse--;
        return LV_ERR_BUSY;
    }
    return 0;
}

} // namespace

int lv_stream_start_service(int service_id, int timeout_ms, const lv_video_param *video,
                            const lv_audio_param *audio, double start_value)
{
    // All checks run before the lookup. audio_ok also rejects a null audio, so the trace below can
    // dereference both pointers.
    if (!video || (video->codec != LV_VIDEO_H264 && video->codec != LV_VIDEO_H265) || video->fps <= 0 ||
        !audio_ok(audio) || timeout_ms < 0)
        return LV_ERR_PARAM;
    std::shared_ptr<lv_service> s;
    int rc = find(service_id, s);
    lv_kit_trace("lv_stream_start_service %d %d video=%d/%d audio=%d/%d/%d/%d value=%.0f rc=%d", service_id, timeout_ms,
                 video->codec, video->fps, audio->format, audio->sample_rate, audio->sample_bits, audio->channel,
                 start_value, rc);
    if (rc)
        return rc;
    // The service lock is held from here to the return, so no frame call can write to the sink
    // while it is being replaced.
    std::lock_guard<std::mutex> lock(s->mu);
    if (s->closed)
        return LV_ERR_NO_SERVICE;
    if (s->sink && same_params(*s, *video, *audio)) {
        s->started = true; // a restart (key-frame request): the viewer's file goes on
        return 0;
    }
    // Different parameters, or no sink yet: the old file is finished first (close accepts null)
    // and the new parameters are stored for later codec and format checks.
    lv_sink_close(s->sink);
    s->video = *video;
    s->audio = *audio;
    s->sink = lv_sink_open(lvsim_path(("stream_" + std::to_string(service_id) + ".mkv").c_str()), video, audio);
    // If the sink fails to open, started stays false, so later frames get LV_ERR_STATE from admit
    // until a start succeeds.
    s->started = s->sink != nullptr;
    return s->started ? 0 : LV_ERR_IO;
}

int lv_stream_send_video(int service_id, int codec, const uint8_t *data, int length, int key_frame,
                         uint64_t timestamp_ms)
{
    if (!data || length <= 0)
        return LV_ERR_PARAM;
    std::shared_ptr<lv_service> s;
    if (int rc = find(service_id, s))
        return rc;
    std::lock_guard<std::mutex> lock(s->mu);
    if (int rc = admit(*s))
        return rc;
    // The codec is checked after admit, so a frame with the wrong codec still uses up one refusal.
    if (codec != s->video.codec)
        return LV_ERR_PARAM;
    // A frame before the first key frame still returns 0 but is not written.
    return lv_sink_video(s->sink, data, length, key_frame != 0, timestamp_ms);
}

int lv_stream_send_audio(int service_id, int format, const uint8_t *data, int length, uint64_t timestamp_ms)
{
    if (!data || length <= 0)
        return LV_ERR_PARAM;
    std::shared_ptr<lv_service> s;
    if (int rc = find(service_id, s))
        return rc;
    std::lock_guard<std::mutex> lock(s->mu);
    if (int rc = admit(*s))
        return rc;
    if (format != s->audio.format)
        return LV_ERR_PARAM;
    return lv_sink_audio(s->sink, data, length, timestamp_ms);
}

int lv_stream_send_pre_complete(int service_id)
{
    std::shared_ptr<lv_service> s;
    int rc = find(service_id, s);
    // Only checks that the service exists and is a pre-event stream. It takes no lock and leaves
    // the sink alone, and the trace is written even on failure.
    if (!rc && s->type != LV_STREAM_PRE_EVENT)
        rc = LV_ERR_PARAM;
    lv_kit_trace("lv_stream_send_pre_complete %d rc=%d", service_id, rc);
    return rc;
}

int lv_voice_intercom_start(int service_id, const lv_audio_param *audio)
{
    if (!audio_ok(audio))
        return LV_ERR_PARAM;
    std::shared_ptr<lv_service> s;
    int rc = find(service_id, s);
    lv_kit_trace("lv_voice_intercom_start %d audio=%d/%d/%d/%d rc=%d", service_id, audio->format, audio->sample_rate,
                 audio->sample_bits, audio->channel, rc);
    if (rc)
        return rc;
    std::lock_guard<std::mutex> lock(s->mu);
    if (s->closed)
        return LV_ERR_NO_SERVICE;
    // Does not need a started stream. Any earlier talk file is finished, and the new one has no
    // video track, so it starts at the first audio frame.
    lv_sink_close(s->talk);
    s->talk = lv_sink_open(lvsim_path(("talk_" + std::to_string(service_id) + ".mka").c_str()), nullptr, audio);
    return s->talk ? 0 : LV_ERR_IO;
}

int lv_voice_intercom_send_audio(int service_id, const uint8_t *data, int length, uint64_t timestamp_ms)
{
    if (!data || length <= 0)
        return LV_ERR_PARAM;
    std::shared_ptr<lv_service> s;
    if (int rc = find(service_id, s))
        return rc;
    std::lock_guard<std::mutex> lock(s->mu);
    // LV_ERR_STATE before a successful start or after a stop. Talk-back skips admit and the format
    // check, so the refuse knob does not apply to it.
    if (!s->talk)
        return LV_ERR_STATE;
    return lv_sink_audio(s->talk, data, length, timestamp_ms);
}

int lv_voice_intercom_stop(int service_id)
{
    std::shared_ptr<lv_service> s;
    int rc = find(service_id, s);
    lv_kit_trace("lv_voice_intercom_stop %d rc=%d", service_id, rc);
    if (rc)
        return rc;
    std::lock_guard<std::mutex> lock(s->mu);
    // Closing accepts null, so a stop without a start still returns 0.
    lv_sink_close(s->talk);
    s->talk = nullptr;
    return 0;
}

int lv_post_alarm_picture(const uint8_t *jpeg, int length, int event_type, const char *trigger_id, const char *extra)
{
    // A viewer's app shows JPEG only: anything else is refused here, not later.
    if (!jpeg || length < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8 || event_type < 0 || event_type > 255)
        return LV_ERR_PARAM;
    // The picture is checked before the kit is looked up, so bad input gives LV_ERR_PARAM even
    // when there is no kit.
    std::shared_ptr<lv_kit> kit = lv_kit_get();
    if (!kit)
        return LV_ERR_STATE;
    int n;
    {
        std::lock_guard<std::mutex> lock(kit->mu);
        // The counter is incremented under the kit lock, so concurrent posts get distinct file
        // names.
        n = ++kit->pictures;
    }
    std::string path = lvsim_path(("pic_" + std::to_string(n) + ".jpg").c_str());
    // The "e" mode flag (a glibc extension) opens the file close-on-exec.
    FILE *f = fopen(path.c_str(), "we");
    bool ok = f && fwrite(jpeg, 1, length, f) == (size_t)length;
    // fclose flushes buffered data, so its failure also counts as an I/O error.
    if (f && fclose(f) != 0)
        ok = false;
    lv_kit_trace("lv_post_alarm_picture %d type=%d trigger=%s extra=%s len=%d rc=%d", n, event_type,
                 trigger_id ? trigger_id : "", extra ? extra : "", length, ok ? 0 : LV_ERR_IO);
    return ok ? 0 : LV_ERR_IO;
}
