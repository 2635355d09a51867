// Encoded frames to viewer sessions: the stream parameters handed with each
// frame, the live path (media-bridge consumers) and the pre-event path.
//
// The parameters are loaded from the settings by tk_api_client_load_stream_params
// and read by the sender threads under their own mutex, a leaf.
#include "tk_api_client.h"

#include "session_manager.h"
#include "tk_log.h"
#include "tk_syscfg_keys.h"

#include <cstdio>
#include <cstring>
#include <mutex>

using namespace tk_cloud;

namespace {

// Every setting read below uses this selector, so only the main stream's parameters are loaded.
const int kMainStream = 1; // selector of the "_master" settings

struct codec_name {
    const char *name;
    int code;
};
// Names must match exactly. "g711a" in lowercase matches nothing and makes load_audio fail.
const codec_name audio_codecs[] = {{"G711A", TK_AUDIO_CODEC_G711A}, {"PCM", TK_AUDIO_CODEC_PCM}, {"AAC", TK_AUDIO_CODEC_AAC}};
// The code found here is stored as the video codec of the main stream's parameters.
const codec_name video_codecs[] = {{"H265", 11}, {"H264", 10}};

// The table is scanned in order and the first exact match wins. No match gives -1, which both
// loaders treat as an unsupported codec.
template <size_t N> int codec_of(const codec_name (&table)[N], const char *text)
{
    for (const codec_name &c : table)
        if (strcmp(c.name, text) == 0)
            return c.code;
    return -1;
}

// A leaf: nothing is called while it is held but plain copies.
std::mutex params_mutex;
// The flags tell senders whether the stored parameters came from a successful load. Until one
// succeeds, every frame of that kind is refused.
bool audio_loaded = false;
tk_audio_params audio_params;
bool video_loaded = false;
tk_bridge_video_info main_video; // codec, width, height, frame rate, bit rate

// The codec is checked first; an unsupported name leaves out untouched.
int load_audio(tk_audio_params *out)
{
    char type[32] = {};
    tk_api_syscfg_get_ro_audio_enc_type(type, sizeof type);
    int codec = codec_of(audio_codecs, type);
    if (codec < 0) {
        tk_log_error("audio encode type cannot support");
        return TK_ERR_FAIL;
    }
    *out = tk_audio_params{};
    out->codec = codec;
    out->sample_rate = tk_api_syscfg_get_ro_audio_sample_rate();
    // A bit depth of 16 gives code 2; any other depth (8, 24, 32) gives 1.
    out->depth_code = tk_api_syscfg_get_ro_audio_bit_depth() == 16 ? 2 : 1;
    out->channels = tk_api_syscfg_get_ro_audio_channel_num();
    out->bit_rate = tk_api_syscfg_get_ro_audio_bit_rate();
    return 0;
}

// The codec and resolution must both be valid before out is written, so a failure leaves it as it
// was.
int load_video(tk_bridge_video_info *out)
{
    char codec_text[16] = {};
    tk_api_syscfg_get_video_codec(kMainStream, codec_text, sizeof codec_text, 0);
    int codec = codec_of(video_codecs, codec_text);
    if (codec < 0) {
        tk_log_error("video encode type cannot support");
        return TK_ERR_FAIL;
    }
    char resolution[32] = {};
    tk_api_syscfg_get_video_resolution(kMainStream, resolution, sizeof resolution, 0);
    int width = 0, height = 0;
    // The text must be "width*height". "1920*1080" gives 1920 and 1080, while "1920x1080", "0*720"
    // or an empty string fail.
    if (sscanf(resolution, "%d*%d", &width, &height) != 2 || width <= 0 || height <= 0) {
        tk_log_error("video resolution cannot support: %s", resolution);
        return TK_ERR_FAIL;
    }
    int fps = 0, bit_rate = 0;
    // fps and bit_rate start at 0 and are not checked, unlike the codec and resolution.
    tk_api_syscfg_get_video_fps(kMainStream, &fps, 0);
    tk_api_syscfg_get_video_bitrate(kMainStream, &bit_rate, 0);
    *out = tk_bridge_video_info{0, codec, width, height, fps, bit_rate};
    return 0;
}

// The viewer session of a handle; null (logged) for another kind or no session.
p2p_session *viewer_of(int handle)
{
    // self() returns the object for the cast. Only handles 4..12 hold a p2p_session, so handles
    // 1..3 give null.
    session *s = session_manager::get_instance()->find_session(handle);
    auto *viewer = s ? dynamic_cast<p2p_session *>(s->self()) : nullptr;
    if (viewer)
        return viewer;
    // The log only distinguishes the cloud client's session from every other case; both return
    // null.
    if (s && dynamic_cast<iot_session *>(s->self()))
        tk_log_error("---->>session class is iot_session ! \n");
    else
        tk_log_error("---->>session class is unknown ! ERROR\n");
    return nullptr;
}

bool audio_params_get(tk_stream_params *out)
{
    // The copy is made even when no load has succeeded, so callers must check the returned flag
    // before using it.
    std::lock_guard<std::mutex> hold(params_mutex);
    out->audio = audio_params;
    return audio_loaded;
}

bool main_video_get(tk_stream_params *out)
{
    std::lock_guard<std::mutex> hold(params_mutex);
    out->video = main_video;
    return video_loaded;
}

// Any nonzero result from a session's send becomes -1.
int send_frame(p2p_session *viewer, const tk_media_frame_info *info, const uint8_t *data, int length)
{
    int rc = info->frame_type == TK_FRAME_TYPE_AUDIO ? viewer->send_audio(info, data, length)
                                                     : viewer->send_video(info, data, length);
    return rc == 0 ? 0 : -1;
}

} // namespace

// Both loads read the settings before the lock is taken, so the mutex covers only the copies.
int tk_api_client_load_stream_params(void)
{
    tk_audio_params audio;
    tk_bridge_video_info video;
    int audio_rc = load_audio(&audio);
    int video_rc = load_video(&video);
    std::lock_guard<std::mutex> hold(params_mutex);
    // On failure the old parameters stay but the flag turns false, so senders refuse that frame
    // kind until a later load succeeds.
    if (audio_rc == 0)
        audio_params = audio;
    audio_loaded = audio_rc == 0;
    if (video_rc == 0)
        main_video = video;
    video_loaded = video_rc == 0;
    // An audio error is reported in preference to a video error; both still update their own
    // flags.
    return audio_rc != 0 ? audio_rc : video_rc;
}

int tk_api_client_live_send_data(void *ctx, int stream_id, int codec, int frame_type, uint64_t pts, int start_tag,
                                 const uint8_t *data, int length)
{
    // ctx carries the session handle itself, not a pointer.
    p2p_session *viewer = viewer_of((int)(intptr_t)ctx);
    if (!viewer)
        return -1;
    tk_media_frame_info info = {};
    info.timestamp = (int64_t)pts;
    info.frame_type = frame_type;
    // Only the low byte of start_tag is kept: start_tag 0x101 gives flag 1.
    info.flag = (uint8_t)start_tag;
    if (frame_type == TK_FRAME_TYPE_AUDIO) {
        if (!audio_params_get(&info.params))
            return -1;
    } else {
        // Live video takes per-stream information from the bridge. The frame's own codec then
        // replaces the stored one.
        tk_stream_bridge *bridge = tk_api_get_bridge_handle();
        if (!bridge || tk_api_stream_bridge_get_video_info(bridge, stream_id, &info.params.video) != 0)
            return -1;
        info.params.video.codec = codec;
    }
    return send_frame(viewer, &info, data, length);
}

int tk_api_client_prebuffer_send_data(void *ctx, int codec, int frame_type, uint64_t ts, int live,
                                      const uint8_t *data, int length)
{
    p2p_session *viewer = viewer_of((int)(intptr_t)ctx);
    if (!viewer)
        return -1;
    tk_media_frame_info info = {};
    info.timestamp = (int64_t)ts;
    info.frame_type = frame_type;
    // The pre-event path puts the live value in both fields, while the live path leaves
    // prebuffer_flag at 0.
    info.flag = (uint8_t)live;
    info.prebuffer_flag = (uint8_t)live;
    // Pre-event video uses the stored main-stream parameters, not the bridge's per-stream
    // information.
    bool known = frame_type == TK_FRAME_TYPE_AUDIO ? audio_params_get(&info.params) : main_video_get(&info.params);
    if (!known)
        return -1;
    if (frame_type != TK_FRAME_TYPE_AUDIO)
        info.params.video.codec = codec; // the stored codec may be older than the frame's
    return send_frame(viewer, &info, data, length);
}
