// Talk-back: a viewer's voice to the device. The intercom start and stop on the
// kit (a viewer without a stream gets a live slot of its own that ends with the
// talk), the viewer's audio format, and its A-law data decoded into 16-bit
// samples in one buffer that the next data replaces.
//
// The format and the buffer are written by the kit's data and stop callbacks and
// read by tk_lv_talk_samples from any thread: talk_mutex, a leaf, guards them.
#include "tk_lv_internal.h"

#include "tk_g711.h"
#include "tk_log.h"

#include <cstdlib>
#include <cstring>

namespace {

const int kSampleRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};
const int kFormatCodes[][2] = {{LV_AUDIO_G711A, TK_AUDIO_CODEC_G711A},
                               {LV_AUDIO_AAC, TK_AUDIO_CODEC_AAC},
                               {LV_AUDIO_PCM, TK_AUDIO_CODEC_PCM}};

struct talk_state {
    int codec = 0;       // 105 A-law, 102 AAC, 100 PCM; 0 before the metadata
    int sample_rate = 0; // Hz
    int sample_bytes = 0;
    int channels = 0;
    int16_t *buffer = nullptr;
    int size = 0;    // bytes allocated
    int decoded = 0; // bytes of the last decode
};

std::mutex talk_mutex;
talk_state talk;

void buffer_free(talk_state &t)
{
    free(t.buffer);
    t.buffer = nullptr;
    t.size = 0;
    t.decoded = 0;
}

int format_code(int format)
{
    for (const auto &row : kFormatCodes)
        if (row[0] == format)
            return row[1];
    return -1;
}

// A slot of its own for a viewer that only talks; false when none is free.
bool add_speaker_slot(int service_id)
{
    tk_log_info("add session param");
    tk_lv_slot init;
    init.stream_type = TK_LV_TYPE_LIVE;
    init.speaker_only = 1;
    if (tk_lv_session_add(service_id, init) < 0) {
        tk_log_error("no free session for service_id:%d", service_id);
        return false;
    }
    tk_lv_slot slot;
    if (tk_lv_session_find(service_id, &slot))
        tk_lv_notify_start(slot, 0);
    return true;
}

void set_intercom(int service_id, int on, tk_lv_slot *slot)
{
    tk_lv_session_update(service_id, [on](tk_lv_slot &s) { s.intercom_on = on; }, slot);
}

} // namespace

int startVoiceIntercomCallback(int service_id)
{
    tk_log_info("called service_id:%d", service_id);
    if (!tk_lv_session_find(service_id, nullptr) && !add_speaker_slot(service_id))
        return -1;
    tk_lv_slot slot;
    set_intercom(service_id, 1, &slot);
    tk_log_info("just speaker:%d", slot.speaker_only);
    lv_audio_param audio;
    tk_lv_device_audio(&audio);
    int rc = lv_voice_intercom_start(service_id, &audio);
    if (rc < 0)
        tk_log_error("voice intercom start service_id:%d ret:%d", service_id, rc);
    return 0;
}

int stopVoiceIntercomCallback(int service_id)
{
    tk_log_info("stop service_id:%d", service_id);
    tk_lv_slot slot;
    if (tk_lv_session_find(service_id, &slot)) {
        set_intercom(service_id, 0, &slot);
        tk_log_info("just speaker:%d", slot.speaker_only);
        if (slot.speaker_only) {
            tk_log_info("delete session");
            tk_lv_notify_stop(slot);
            tk_lv_session_del(service_id);
        }
    } else {
        tk_log_error("get error handle service_id:%d", service_id);
    }
    lv_voice_intercom_stop(service_id);
    tk_lv_talk_free();
    return 0;
}

int voice_intercom_receive_metadata_cb(int service_id, const lv_audio_param *param)
{
    if (!param) {
        tk_log_error("handle is null");
        return -1;
    }
    tk_log_info("format:%d channel:%d sample_rate:%d sample_bits:%d", param->format, param->channel,
                param->sample_rate, param->sample_bits);
    if (!tk_lv_session_find(service_id, nullptr)) {
        tk_log_error("handle is null");
        return -1;
    }
    std::lock_guard<std::mutex> hold(talk_mutex);
    buffer_free(talk);
    talk = talk_state{};
    int codec = format_code(param->format);
    bool rate_ok = param->sample_rate >= 0 && param->sample_rate < (int)(sizeof kSampleRates / sizeof kSampleRates[0]);
    if (codec < 0 || !rate_ok || (param->channel != 0 && param->channel != 1) ||
        (param->sample_bits != 0 && param->sample_bits != 1)) {
        tk_log_error("audio param cannot support");
        return -1;
    }
    talk.codec = codec;
    talk.channels = param->channel == 0 ? 1 : 2;
    talk.sample_rate = kSampleRates[param->sample_rate];
    talk.sample_bytes = param->sample_bits == 0 ? 1 : 2;
    return 0;
}

void VoiceIntercomReceiveDataCallback(const char *data, int length)
{
    std::lock_guard<std::mutex> hold(talk_mutex);
    if (talk.codec != TK_AUDIO_CODEC_G711A) {
        tk_log_error("cannot support audio codec");
        return;
    }
    if (!data || length <= 0 || length > INT32_MAX / 2)
        return;
    int need = 2 * length; // one 16-bit sample per A-law byte
    if (talk.size < need) {
        auto *grown = (int16_t *)realloc(talk.buffer, (size_t)need);
        if (!grown) {
            tk_log_error("no memory");
            return;
        }
        talk.buffer = grown;
        talk.size = need;
    }
    memset(talk.buffer, 0, (size_t)talk.size);
    int out_len = talk.size;
    if (tk_g711_decode(talk.buffer, &out_len, (const uint8_t *)data, length) != 0)
        out_len = 0;
    talk.decoded = out_len;
}

void tk_lv_talk_free(void)
{
    std::lock_guard<std::mutex> hold(talk_mutex);
    buffer_free(talk);
}

int tk_lv_talk_samples(int16_t *out, int *len)
{
    if (!out || !len || *len < 0)
        return TK_ERR_PARAM;
    std::lock_guard<std::mutex> hold(talk_mutex);
    if (!talk.buffer || talk.decoded == 0) {
        *len = 0;
        return TK_ERR_FAIL;
    }
    int n = *len < talk.decoded ? *len : talk.decoded;
    memcpy(out, talk.buffer, (size_t)n);
    *len = n;
    return 0;
}
