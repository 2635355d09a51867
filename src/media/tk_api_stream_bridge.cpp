// Producer side of the media bridge: stream slots, video information, and frame
// posting with the frame header. Every slot-table change and every post runs
// under the bridge's producer lock, the parameter-set step of a post included,
// so that a stream being unregistered never meets a post of its last frame.
#include "tk_api_stream_bridge.h"

#include "libos.h"
#include "tk_bridge_frame_header.h"
#include "tk_codec.h"
#include "tk_log.h"
#include "tk_os.h"
#include "tk_stream_bridge_internal.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace {

// The process's only bridge. Init sets it once and nothing clears it, because uninit only logs.
tk_stream_bridge *g_bridge;

// Frame bodies in the pool, and consumer lists: nine cloud viewers may watch at
// once (one list each), with room left for the pre-event and other consumers.
const int kBridgeBodies = 1000;
// Nine viewer lists plus room for other consumers gives 16 lists in all.
const int kBridgeLists = 16;

bool magic_ok(const tk_stream_bridge *h)
{
    // A null handle is logged with magic 0 and rejected, like a wrong magic.
    if (h && h->magic == TK_STREAM_BRIDGE_MAGIC)
        return true;
    tk_log_error("input magic number[0x%x] incorrect!!!", h ? h->magic : 0u);
    return false;
}

// Locks the bridge in the constructor and unlocks it in the destructor, so every return path of a
// post or registration releases the lock.
struct Hold {
    explicit Hold(MediaBridge *b) : bridge(b) { bridge->lock(); }
    ~Hold() { bridge->unlock(); }
    MediaBridge *bridge;
};

int video_stream_type(int codec)
{
    // Returns -1 for any codec other than 10 or 11. Every caller rejects that value.
    return codec == TK_HDI_CODEC_H264 ? STREAM_TYPE_H264 : codec == TK_HDI_CODEC_H265 ? STREAM_TYPE_H265 : -1;
}

STREAM_TYPE_E audio_stream_type(int codec)
{
    // Maps codec numbers 100 to 106 to bridge stream types. Any other number is registered as raw
    // audio.
    static const struct {
        int codec;
        STREAM_TYPE_E type;
    } table[] = {
        {100, STREAM_TYPE_AUDIO_RAW}, {101, STREAM_TYPE_AUDIO_RAW}, {102, STREAM_TYPE_AAC},
        {103, STREAM_TYPE_AUDIO_RAW}, {104, STREAM_TYPE_AUDIO_RAW}, {105, STREAM_TYPE_G711A},
        {106, STREAM_TYPE_AUDIO_B},
    };
    for (auto &row : table)
        if (row.codec == codec)
            return row.type;
    return STREAM_TYPE_AUDIO_RAW;
}

int header_frame_type(int frame_type)
{
    // Frame types 0, 1 and 10 map to header types. Any other value makes the post fail.
    switch (frame_type) {
    case 0: return TK_BRIDGE_FRAME_KEY;
    case 1: return TK_BRIDGE_FRAME_P;
    case 10: return TK_BRIDGE_FRAME_AUDIO;
    default: return -1;
    }
}

void forget_param_sets(tk_bridge_video_slot &s)
{
    tk_mem_free(s.param_sets);
    s.param_sets = nullptr;
    s.param_sets_len = 0;
}

// Keeps the slot's parameter sets current: the extractor follows the codec of
// the frames, and every key frame is looked at again, so that a new codec or a
// new picture size reaches the stream information at its first key frame.
void refresh_param_sets(tk_bridge_video_slot &s, int codec, int frame_type, const uint8_t *data, uint32_t length)
{
    // Audio and unknown codecs keep no parameter sets.
    if (codec != TK_HDI_CODEC_H264 && codec != TK_HDI_CODEC_H265)
        return;
    // A codec change reopens the extractor and drops the old sets, so a switch from 10 to 11 never
    // keeps H.264 sets. If the open fails, extract fails on the null context and nothing is
    // stored.
    if (!s.extractor || tk_api_extradata_codec(s.extractor) != codec) {
        tk_api_extradata_close(s.extractor);
        s.extractor = tk_api_extradata_open(codec);
        forget_param_sets(s);
    }
    // Before any sets are known every frame is tried. After that, only key frames (0) are examined
    // again.
    if (s.param_sets_len != 0 && frame_type != 0)
        return;
    // Without this, extract would return its cached copy from the previous key frame instead of
    // reading this one.
    tk_api_extradata_forget(s.extractor);
    uint8_t *sets = nullptr;
    int len = 0;
    if (tk_api_extradata_extract(s.extractor, data, (int)length, &sets, &len) != 0)
        return;
    // Unchanged sets cause no copy and no update of the stream information.
    if ((uint32_t)len == s.param_sets_len && memcmp(sets, s.param_sets, len) == 0)
        return;
    // The slot keeps its own copy because the extractor's buffer is freed by its next forget or
    // close.
    auto *copy = static_cast<uint8_t *>(tk_mem_malloc(len));
    if (!copy)
        return;
    memcpy(copy, sets, len);
    // The old sets are freed only after the new copy exists. A failed allocation keeps the old
    // ones.
    forget_param_sets(s);
    s.param_sets = copy;
    s.param_sets_len = (uint32_t)len;
    s.info->set_pps_sps(reinterpret_cast<char *>(copy), len);
}

// Registers info in the first free slot of a kind (slots numbered from first),
// named by the caller or "<fallback_fmt>" with the slot number: the slot, or -1
// with info deleted. Runs under the bridge lock.
template <typename Slot, typename Info, typename SetBase>
int take_slot(tk_stream_bridge *h, Slot *slots, int count, int first, Info *info, const char *name,
              const char *fallback_fmt, SetBase set_base)
{
    int i = 0;
    while (i < count && slots[i].in_use)
        i++;
    int slot = first + i;
    if (i < count) {
        char fallback[32];
        snprintf(fallback, sizeof fallback, fallback_fmt, slot);
        // The name and base information are set before reg_stream, so the bridge has them when it
        // registers the stream.
        set_base(const_cast<char *>(name ? name : fallback));
        if (h->bridge->reg_stream(slot, info) >= 0) {
            slots[i].in_use = 1;
            slots[i].info = info;
            return slot;
        }
    }
    // Reached both when every slot is in use and when reg_stream fails. info is deleted in both
    // cases, so the caller must not touch it afterwards.
    tk_log_error("reg video stream %d to media bridge failed!", slot);
    delete info;
    return -1;
}

} // namespace

tk_stream_bridge *tk_api_stream_bridge_init(void)
{
    // Logging is set up on every call, even when the bridge already exists.
    OS_logInit(0, 0, 1);
    OS_logSetParam(0x40000, 2);
    OS_logSetGrade(0, 1);
    tk_log_info("tk_api_stream_bridge_init@@");
    // Later calls return the same handle and allocate nothing.
    if (g_bridge)
        return g_bridge; // one bridge for the life of the process
    auto *h = static_cast<tk_stream_bridge *>(tk_mem_malloc(sizeof(tk_stream_bridge)));
    if (!h) {
        tk_log_error("no memory");
        return nullptr;
    }
    memset(h, 0, sizeof *h);
    h->bridge = new (std::nothrow) MediaBridge(kBridgeBodies, kBridgeLists, 0, 0);
    if (!h->bridge) {
        tk_log_error("no memory");
        tk_mem_free(h);
        return nullptr;
    }
    h->magic = TK_STREAM_BRIDGE_MAGIC;
    g_bridge = h;
    return h;
}

void tk_api_stream_bridge_uninit(void)
{
    tk_log_info("should not call in IPC project!!!");
}

int tk_api_stream_bridge_reg_video_stream(tk_stream_bridge *handle, const char *name, int codec, int width,
                                          int height, int frame_rate, int last)
{
    if (!magic_ok(handle))
        return -1;
    int type = video_stream_type(codec);
    if (type < 0) {
        tk_log_error("unknown codec %d!", codec);
        return -1;
    }
    VideoStreamInfo *info = codec == TK_HDI_CODEC_H264 ? static_cast<VideoStreamInfo *>(new (std::nothrow) H264StreamInfo)
                                        : new (std::nothrow) H265StreamInfo;
    if (!info)
        return -1;
    // The lock spans taking the slot and opening the extractor, so a post never sees a slot that
    // has its info but not its extractor.
    Hold hold(handle->bridge);
    auto set_base = [&](char *n) {
        info->set_video_base_info(n, (STREAM_TYPE_E)type, width, height, frame_rate, last);
    };
    int slot = take_slot(handle, handle->video, TK_BRIDGE_VIDEO_SLOTS, 0, info, name, "live://vstream%02d", set_base);
    if (slot >= 0) {
        tk_bridge_video_slot &s = handle->video[slot];
        // If this open fails the extractor stays null. refresh_param_sets opens one again at the
        // slot's first H.264 or H.265 frame.
        s.extractor = tk_api_extradata_open(codec);
        forget_param_sets(s); // a stream registered again starts without the old sets
    }
    return slot;
}

int tk_api_stream_bridge_reg_audio_stream(tk_stream_bridge *handle, const char *name, int codec, int sample_rate,
                                          int a, int b, int c)
{
    if (!magic_ok(handle))
        return -1;
    auto *info = new (std::nothrow) AudioStreamInfo;
    if (!info)
        return -1;
    Hold hold(handle->bridge);
    // The library keeps the second and third values the other way round.
    return take_slot(handle, handle->audio, TK_BRIDGE_AUDIO_SLOTS, TK_BRIDGE_AUDIO_FIRST, info, name,
                     "live://astream%02d",
                     [&](char *n) { info->set_audio_base_info(n, audio_stream_type(codec), sample_rate, b, a, c); });
}

int tk_api_stream_bridge_unreg_video_stream(tk_stream_bridge *handle, int slot)
{
    if (!magic_ok(handle) || slot < 0 || slot >= TK_BRIDGE_VIDEO_SLOTS)
        return -1;
    Hold hold(handle->bridge);
    tk_bridge_video_slot &s = handle->video[slot];
    handle->bridge->reg_stream(slot, nullptr); // the bridge must not keep the deleted object
    delete s.info;
    s.info = nullptr;
    tk_api_extradata_close(s.extractor);
    s.extractor = nullptr;
    forget_param_sets(s);
    s.in_use = 0;
    return 0;
}

int tk_api_stream_bridge_unreg_audio_stream(tk_stream_bridge *handle, int slot)
{
    // Audio slot numbers start at TK_BRIDGE_AUDIO_FIRST; the array index is the slot minus that
    // value.
    if (!magic_ok(handle) || slot < TK_BRIDGE_AUDIO_FIRST || slot >= TK_BRIDGE_AUDIO_FIRST + TK_BRIDGE_AUDIO_SLOTS)
        return -1;
    Hold hold(handle->bridge);
    tk_bridge_audio_slot &s = handle->audio[slot - TK_BRIDGE_AUDIO_FIRST];
    handle->bridge->reg_stream(slot, nullptr);
    delete s.info;
    s.info = nullptr;
    s.in_use = 0;
    return 0;
}

int tk_api_stream_bridge_set_video_info(tk_stream_bridge *handle, int slot, const tk_bridge_video_info *info)
{
    if (!magic_ok(handle) || !info || slot < 0 || slot >= TK_BRIDGE_VIDEO_SLOTS)
        return -1;
    Hold hold(handle->bridge);
    VideoStreamInfo *v = handle->video[slot].info;
    if (!v)
        return -1;
    // The codec is checked before anything changes. The stream keeps its registered name, and its
    // type, size, frame rate and last are replaced.
    int type = video_stream_type(info->codec);
    if (type < 0) {
        tk_log_error("unknown codec %d!", info->codec);
        return -1;
    }
    VIDEO_BASE_PARAM cur;
    v->get_video_base_info(&cur);
    v->set_video_base_info(cur.name, (STREAM_TYPE_E)type, info->width, info->height, info->frame_rate, info->last);
    return 0;
}

int tk_api_stream_bridge_get_video_info(tk_stream_bridge *handle, int slot, tk_bridge_video_info *info)
{
    if (!magic_ok(handle) || !info || slot < 0 || slot >= TK_BRIDGE_VIDEO_SLOTS)
        return -1;
    Hold hold(handle->bridge);
    VideoStreamInfo *v = handle->video[slot].info;
    if (!v)
        return -1;
    VIDEO_BASE_PARAM cur;
    v->get_video_base_info(&cur);
    // Any stream type other than H.264 is reported as codec 11.
    info->codec = cur.type == STREAM_TYPE_H264 ? TK_HDI_CODEC_H264 : TK_HDI_CODEC_H265;
    info->width = cur.width;
    info->height = cur.height;
    info->frame_rate = cur.frame_rate;
    info->last = cur.last;
    return 0;
}

int tk_api_stream_bridge_post_frame(tk_stream_bridge *handle, int slot, int codec, int frame_type,
                                    const uint8_t *data, uint32_t length, uint64_t pts)
{
    if (!magic_ok(handle))
        return -1;
    int type = header_frame_type(frame_type);
    if (type < 0) {
        tk_log_error("unknown frame type: %d!", frame_type);
        return -1;
    }
    // The slot must lie in the combined video and audio range. Null data is allowed only with
    // length 0. The length cap keeps length plus header within int for the cast below.
    if (slot < 0 || slot >= TK_BRIDGE_AUDIO_FIRST + TK_BRIDGE_AUDIO_SLOTS || (!data && length) ||
        length > 0x7fffffffu - TK_BRIDGE_HEADER_SIZE) {
        tk_log_error("post frame: bad slot %d or data", slot);
        return -1;
    }
    Hold hold(handle->bridge);
    // Parameter sets are refreshed only for non-audio frames on registered video slots, under the
    // same lock as the post itself.
    if (type != TK_BRIDGE_FRAME_AUDIO && slot < TK_BRIDGE_VIDEO_SLOTS && handle->video[slot].info)
        refresh_param_sets(handle->video[slot], codec, frame_type, data, length);
    frm_body *body = handle->bridge->get_free_frm_body_with_bufsize((int)length + TK_BRIDGE_HEADER_SIZE);
    // Without a free body the frame is dropped and 0 is returned.
    if (!body)
        return 0;
    // The body holds the header followed by the payload. The header starts zeroed, and slot fits
    // in 8 bits because it was range-checked above.
    tk_bridge_frame_header h{};
    h.frame_type = (uint8_t)type;
    h.slot = (uint8_t)slot;
    h.codec = codec;
    h.length = length;
    h.pts = pts;
    tk_bridge_frame_header_write(body->data, &h);
    if (length)
        memcpy(body->data + TK_BRIDGE_HEADER_SIZE, data, length);
    return handle->bridge->post_frm_body(body);
}

int tk_api_stream_bridge_param_sets(tk_stream_bridge *handle, int slot, uint8_t *buf, int size)
{
    if (!magic_ok(handle) || slot < 0 || slot >= TK_BRIDGE_VIDEO_SLOTS)
        return -1;
    Hold hold(handle->bridge);
    VideoStreamInfo *v = handle->video[slot].info;
    // Returns 0 for an unregistered slot, otherwise whatever get_pps_sps returns.
    return v ? v->get_pps_sps(reinterpret_cast<char *>(buf), size) : 0;
}
