// A consumer session of the media bridge: bound to one video and optionally one
// audio stream, woken by the bridge when frames are ready, it drops everything
// until the first video key frame and hands each frame to its send callback on
// its own sender thread.
#pragma once

#include "libos.h"
#include "media_bridge.h"
#include "tk_api_stream_bridge.h"

#include <atomic>
#include <pthread.h>

class esSndlist : public SND_LIST {
public:
    explicit esSndlist(MediaBridge *bridge);
    ~esSndlist() override;

    int frame_notify() override;
    int frame_handle(frm_body *frame) override;

    int init(const char *name, unsigned flags, unsigned max_bytes, unsigned max_frames);
    void set_send_cb(tk_bridge_send_cb cb, void *ctx);
    int start(int start_tag, int video_id, int audio_id);
    int stop();

    // Frames dropped before the first video key frame.
    uint32_t dropped() const { return m_dropped; }

private:
    static void *send_thread(void *arg);
    bool sync_check(int frame_type, uint64_t pts);
    void unbind_streams();

    int m_videoStreamId = -1;
    int m_audioStreamId = -1;
    int m_startTag = 0;
    std::atomic<int> m_exitFlag{0};
    tk_bridge_send_cb m_sendCb = nullptr;
    void *m_sendCtx = nullptr;
    MediaBridge *m_bridge;
    OS_HANDLE m_mutex = 0;
    OS_HANDLE m_sem = 0;
    pthread_t m_thread{};
    bool m_threadRunning = false;
};
