// The platform's frame-distribution library: producers register streams and post
// frame bodies; consumer lists bound to a stream are told when frames are ready
// and take them out one at a time. Bodies are reference counted and shared, never
// copied per consumer. The library never calls out (frame_notify, frame_handle,
// water_level_notify) while it holds its own lock, and never takes the public
// producer lock itself.
#pragma once

#include <cstdint>
#include <memory>

// Stream types, as the library labels them.
enum STREAM_TYPE_E {
    STREAM_TYPE_AAC = 15,
    STREAM_TYPE_H264 = 27,
    STREAM_TYPE_H265 = 28,
    STREAM_TYPE_G711A = 129,
    STREAM_TYPE_AUDIO_B = 130,   // a second private audio type
    STREAM_TYPE_AUDIO_RAW = 131, // any other audio
};

#define MB_NAME_MAX 64
#define MB_MAX_STREAMS 8
#define MB_FRAME_HEADER_SIZE 32

struct VIDEO_BASE_PARAM {
    STREAM_TYPE_E type;
    uint16_t width;
    uint16_t height;
    int frame_rate;
    int last;
    char name[MB_NAME_MAX];
};

struct AUDIO_BASE_PARAM {
    STREAM_TYPE_E type;
    int sample_rate;
    int param[3]; // kept and given back as set
    char name[MB_NAME_MAX];
};

// What a stream carries. The bridge does not own these objects.
class StreamInfo {
public:
    StreamInfo();
    virtual ~StreamInfo();
    StreamInfo(const StreamInfo &) = delete;
    StreamInfo &operator=(const StreamInfo &) = delete;

protected:
    struct Guard;
    std::unique_ptr<Guard> guard_; // readers and the producer may meet on one object
};

class VideoStreamInfo : public StreamInfo {
public:
    int set_video_base_info(char *name, STREAM_TYPE_E type, int width, int height, int frame_rate, int last);
    int get_video_base_info(VIDEO_BASE_PARAM *out);
    // Parameter sets (Annex-B bytes) of the stream; both H.264 and H.265 have them.
    int set_pps_sps(char *data, int length);
    // Copies up to size bytes; returns the full length (0 when none).
    int get_pps_sps(char *buf, int size);

private:
    VIDEO_BASE_PARAM base_{};
    std::unique_ptr<char[]> sets_;
    int sets_len_ = 0;
};

class H264StreamInfo : public VideoStreamInfo {
public:
    H264StreamInfo();
};

class H265StreamInfo : public VideoStreamInfo {
public:
    H265StreamInfo();
};

class AudioStreamInfo : public StreamInfo {
public:
    AudioStreamInfo();
    int set_audio_base_info(char *name, STREAM_TYPE_E type, int sample_rate, int p1, int p2, int p3);
    int get_audio_base_info(AUDIO_BASE_PARAM *out);

private:
    AUDIO_BASE_PARAM base_{};
};

// A frame body: a 32-byte frame header (byte 0 frame type, 0 key; byte 1 stream;
// little-endian 32-bit payload length at 12), then the payload. Consumers only read it.
struct frm_body {
    uint8_t *data;
    int bufsize;
    int len; // header + payload, set when posted
};

// A consumer list. Each list owns a buffer ring (libos brc_init) in m_brc that the
// bridge queues its frames in.
class SND_LIST {
public:
    SND_LIST();
    virtual ~SND_LIST();
    // The bridge dropped a frame for this list because it held more than its limits;
    // level is the fill in percent of the fuller limit.
    virtual void water_level_notify(int level);
    // Frames are ready: call MediaBridge::get_ready_frame soon, on any thread.
    virtual int frame_notify() = 0;
    // One ready frame, inside get_ready_frame; the body is valid during the call.
    virtual int frame_handle(frm_body *frame) = 0;

    // name, flags (unused), the most bytes and frames the list may hold queued.
    int set(const char *name, unsigned flags, unsigned max_bytes, unsigned max_frames);
    const char *name() const { return m_name; }
    unsigned max_bytes() const { return m_max_bytes; }
    unsigned max_frames() const { return m_max_frames; }

protected:
    void *m_brc = nullptr;
    uint8_t m_sync_flag[MB_MAX_STREAMS] = {};
    uint32_t m_dropped = 0;

private:
    friend class MediaBridge;
    char m_name[MB_NAME_MAX] = {};
    unsigned m_max_bytes = 512000;
    unsigned m_max_frames = 300;
};

class MediaBridge {
public:
    // At most max_bodies frame bodies and max_lists consumer lists. shm_key 0 keeps
    // the bodies in this process (the only kind this library offers).
    MediaBridge(int max_bodies, int max_lists, int flags, unsigned int shm_key);
    ~MediaBridge();
    MediaBridge(const MediaBridge &) = delete;
    MediaBridge &operator=(const MediaBridge &) = delete;

    // The producer's lock. The library itself never takes it.
    void lock();
    void unlock();

    // Stream slots 0..7. A null info clears the slot. < 0 on a bad slot.
    int reg_stream(int slot, StreamInfo *info);
    StreamInfo *get_stream(int slot);

    // A free body whose buffer holds at least size bytes, or null when none is left.
    frm_body *get_free_frm_body_with_bufsize(int size);
    // Gives a body that will not be posted back to the pool.
    void put_free_frm_body(frm_body *body);
    // Queues the body to every list bound to its stream and hands the producer's
    // reference back. The number of lists that took it, or -1 (bad header, stream
    // not registered).
    int post_frm_body(frm_body *body);

    // 0, or -1 (bad stream, stream not registered, no ring, too many lists).
    int bind_sndlist_with_stream(SND_LIST *list, int stream);
    // Drops that stream's queued frames and waits for calls into the list in progress.
    void unbind_sndlist_with_stream(SND_LIST *list, int stream);
    // Unbinds every stream and forgets the list.
    void clear_sndlist(SND_LIST *list);
    // Hands the list's ready frames to its frame_handle one at a time. The number
    // handed, or -1 when the list is not known (never bound, or cleared).
    int get_ready_frame(SND_LIST *list);

    // Pool figures: bodies made and bodies free.
    int body_count();
    int free_body_count();
    // Frames queued and dropped for a list (-1 when not known).
    int queued_frames(SND_LIST *list);
    long dropped_frames(SND_LIST *list);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
