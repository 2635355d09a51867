// A viewer's stream start on the kit: the device's video and audio parameters
// from the settings, or a fixed default set when one is not supported.
#include "tk_lv_internal.h"

#include "tk_log.h"
#include "tk_syscfg_keys.h"

#include <cstring>

namespace {

// Passed to the codec getter to choose the main stream's setting.
const int kMainStream = 1; // selector of the main stream's settings
// For live slots, tk_lv_stream_start sends this value in place of the caller's start_value.
const double kLiveStartValue = 10000;
// Passed as the second argument of lv_stream_start_service.
const int kStartTimeout = 2000;

struct text_code {
    const char *text;
    int code;
};
// Matched by exact, case-sensitive strcmp. Any other text maps to -1.
const text_code audio_formats[] = {{"G711A", LV_AUDIO_G711A}, {"PCM", LV_AUDIO_PCM}, {"AAC", LV_AUDIO_AAC}};
const text_code video_codecs[] = {{"H265", LV_VIDEO_H265}, {"H264", LV_VIDEO_H264}};
// Settings number -> kit code.
const int rate_codes[][2] = {{16000, 8}, {8000, 11}};
// One channel maps to 0 and two to 1; any other count maps to -1.
const int channel_codes[][2] = {{1, 0}, {2, 1}};
const int depth_codes[][2] = {{16, 1}, {8, 0}};

// Used when any setting is unsupported. tk_lv_stream_start replaces video and audio together.
const lv_video_param kDefaultVideo = {LV_VIDEO_H265, 25};
const lv_audio_param kDefaultAudio = {LV_AUDIO_G711A, 8, 1, 0};

// Linear search that returns the first match, or -1, which code_ok treats as unsupported.
template <size_t N> int text_to_code(const text_code (&table)[N], const char *text)
{
    for (const text_code &t : table)
        if (strcmp(t.text, text) == 0)
            return t.code;
    return -1;
}

// Same search on number pairs: 16000 Hz gives 8, and 44100 Hz gives -1.
template <size_t N> int number_to_code(const int (&table)[N][2], int number)
{
    for (const auto &row : table)
        if (row[0] == number)
            return row[1];
    return -1;
}

// One parameter from a setting; logs unsupported values with why.
bool code_ok(int code, const char *why)
{
    if (code < 0)
        tk_log_error("%s", why);
    return code >= 0;
}

bool device_video(lv_video_param *out)
{
    char codec[16] = {};
    tk_api_syscfg_get_video_codec(kMainStream, codec, sizeof codec, 0);
    out->codec = text_to_code(video_codecs, codec);
    out->fps = tk_api_syscfg_get_ro_video_fps();
    // A zero or negative fps fails without a log line of its own.
    return code_ok(out->codec, "video encode type cannot support") && out->fps > 0;
}

} // namespace

bool tk_lv_device_audio(lv_audio_param *out)
{
    char type[16] = {};
    tk_api_syscfg_get_ro_audio_enc_type(type, sizeof type);
    lv_audio_param a;
    a.format = text_to_code(audio_formats, type);
    a.sample_rate = number_to_code(rate_codes, tk_api_syscfg_get_ro_audio_sample_rate());
    a.channel = number_to_code(channel_codes, tk_api_syscfg_get_ro_audio_channel_num());
    a.sample_bits = number_to_code(depth_codes, tk_api_syscfg_get_ro_audio_bit_depth());
    // The && chain stops at the first failure, so only that one is logged. For example, 44100 Hz
    // logs the rate and skips the channel and depth checks. out then gets the whole default set,
    // never a mix.
    bool ok = code_ok(a.format, "audio encode type cannot support") &&
              code_ok(a.sample_rate, "audio samplerate cannot support") &&
              code_ok(a.channel, "audio channel cannot support") && code_ok(a.sample_bits, "audio depth cannot support");
    *out = ok ? a : kDefaultAudio;
    return ok;
}

int tk_lv_stream_start(int service_id, double start_value)
{
    tk_lv_slot slot;
    if (!tk_lv_session_find(service_id, &slot)) {
        tk_log_error("bad parameter");
        return TK_ERR_PARAM;
    }
    lv_video_param video;
    lv_audio_param audio;
    // When the video settings fail, the audio settings are not read. Both parameter sets fall back
    // to the defaults even if one of them was supported.
    if (!device_video(&video) || !tk_lv_device_audio(&audio)) {
        tk_log_info("get default param");
        video = kDefaultVideo;
        audio = kDefaultAudio;
    }
    // A playback slot passes start_value unchanged, for example 3.5; a live slot always passes
    // 10000.
    double value = slot.stream_type == TK_LV_TYPE_LIVE ? kLiveStartValue : start_value;
    int rc = lv_stream_start_service(service_id, kStartTimeout, &video, &audio, value);
    // Only negative results are logged; 0 or a positive result is returned as is.
    if (rc < 0)
        tk_log_error("lv_stream_start_service %d failed, result = %d", service_id, rc);
    return rc;
}
