// Consumer sessions of the media bridge and the session operations.
#include "tk_es_sndlist.h"

#include "tk_bridge_frame_header.h"
#include "tk_log.h"
#include "tk_stream_bridge_internal.h"

#include <cstdio>
#include <new>
#include <sys/prctl.h>

// The bridge is borrowed: the destructor only asks it to forget this session, so the bridge has to
// outlive every session made on it.
esSndlist::esSndlist(MediaBridge *bridge) : m_bridge(bridge)
{
    tk_log_debug("esSndlist esSndlist %p", (void *)this);
}

esSndlist::~esSndlist()
{
    // The flag is raised before the semaphore is given, so a woken sender leaves at its second
    // flag check instead of reading frames.
    m_exitFlag = 1;
    tk_log_debug("esSndlist ~esSndlist %p", (void *)this);
    // Unbinding first stops the bridge from waking this session or handing it frames while it is
    // being torn down.
    unbind_streams();
    if (m_sem) {
        // The give wakes a sender blocked in OS_semTake so the join can return; the semaphore is
        // deleted only once that thread has ended.
        OS_semGive(m_sem);
        if (m_threadRunning)
            pthread_join(m_thread, nullptr);
        OS_semDelete(m_sem);
    }
    if (m_mutex)
        OS_mutexDelete(m_mutex);
    if (m_brc) {
        brc_deinit(m_brc);
        m_brc = nullptr;
    }
    m_bridge->clear_sndlist(this);
}

void esSndlist::unbind_streams()
{
    if (m_videoStreamId != -1) {
        m_bridge->unbind_sndlist_with_stream(this, m_videoStreamId);
        m_videoStreamId = -1;
    }
    if (m_audioStreamId != -1) {
        m_bridge->unbind_sndlist_with_stream(this, m_audioStreamId);
        m_audioStreamId = -1;
    }
}

// The semaphore starts at 0, so the sender sleeps until the first frame_notify; on a failure the
// handles made so far stay set, and the destructor releases each non-null one.
int esSndlist::init(const char *name, unsigned flags, unsigned max_bytes, unsigned max_frames)
{
    m_sem = OS_semCreate(0);
    if (!m_sem) {
        tk_log_error("init() OS_semCreate failed");
        return -1;
    }
    m_mutex = OS_mutexCreate();
    if (!m_mutex) {
        tk_log_error("init() OS_mutexCreate failed");
        return -1;
    }
    m_brc = brc_init(10);
    if (!m_brc) {
        tk_log_error("init() brc_init failed");
        return -1;
    }
    set(name, flags, max_bytes, max_frames);
    tk_log_debug("esSndlist init %p", (void *)this);
    return 0;
}

void esSndlist::set_send_cb(tk_bridge_send_cb cb, void *ctx)
{
    m_sendCb = cb;
    m_sendCtx = ctx;
    tk_log_debug("esSndlist set_send_cb %p", (void *)this);
}

// The video stream is required and bound first, then the optional audio stream, then the sender
// thread starts; m_threadRunning makes a second start fail with -1.
int esSndlist::start(int start_tag, int video_id, int audio_id)
{
    if (video_id == -1) {
        tk_log_error("start() can not no video id!!!");
        return -1;
    }
    if (m_threadRunning) {
        tk_log_error("start() already started %p", (void *)this);
        return -1;
    }
    if (m_bridge->bind_sndlist_with_stream(this, video_id) != 0) {
        tk_log_error("start() can not bind video stream %d!", video_id);
        return -1;
    }
    m_videoStreamId = video_id;
    // The stream information may be replaced by the producer: read it under its lock.
    VIDEO_BASE_PARAM video{};
    m_bridge->lock();
    if (auto *info = dynamic_cast<VideoStreamInfo *>(m_bridge->get_stream(video_id)))
        info->get_video_base_info(&video);
    m_bridge->unlock();
    // The callback runs once here, on the caller's thread, before any frame: null data, length 0,
    // the start tag and the audio slot.
    if (m_sendCb)
        m_sendCb(m_sendCtx, audio_id, 105, 10, 0, start_tag, nullptr, 0);
    tk_log_info("Currently sndlist video video_id=%d,audio_id=%d codec=%d!", video_id, audio_id, (int)video.type);
    if (audio_id == -1) {
        tk_log_info("Maybe the play type is Mirror!");
    } else {
        if (m_bridge->bind_sndlist_with_stream(this, audio_id) != 0) {
            tk_log_error("can not bind audio stream %d", audio_id);
            return -1;
        }
        m_audioStreamId = audio_id;
        AUDIO_BASE_PARAM audio{};
        m_bridge->lock();
        if (auto *info = dynamic_cast<AudioStreamInfo *>(m_bridge->get_stream(audio_id)))
            info->get_audio_base_info(&audio);
        m_bridge->unlock();
    }
    // Flag and tag are set before pthread_create, so the new thread sees them from its first pass.
    m_exitFlag = 0;
    m_startTag = start_tag;
    if (pthread_create(&m_thread, nullptr, send_thread, this) != 0) {
        tk_log_error("pthread_create failed");
        return -1;
    }
    // Set only after a successful create, so stop and the destructor join only a thread that
    // exists.
    m_threadRunning = true;
    tk_log_info("esSndlist start %p", (void *)this);
    return 0;
}

int esSndlist::stop()
{
    // Same order as the destructor: raise the flag, wake, join, unbind; the flag is cleared at the
    // end so the session can be started again.
    m_exitFlag = 1;
    OS_semGive(m_sem);
    if (m_threadRunning) {
        pthread_join(m_thread, nullptr);
        m_threadRunning = false;
    }
    unbind_streams();
    m_exitFlag = 0;
    tk_log_info("esSndlist stop %p", (void *)this);
    return 0;
}

// Each give lets the sender make one get_ready_frame pass.
int esSndlist::frame_notify()
{
    OS_semGive(m_sem);
    return 0;
}

void *esSndlist::send_thread(void *arg)
{
    auto *self = static_cast<esSndlist *>(arg);
    prctl(PR_SET_NAME, "tk_media_bridge sender", 0, 0, 0);
    tk_log_info("esSndlist send_thread %p", (void *)self);
    for (;;) {
        // The flag is checked before and after the wait, so the give from stop or the destructor
        // ends the loop instead of starting a read.
        if (self->m_exitFlag)
            break;
        OS_semTake(self->m_sem, -1);
        if (self->m_exitFlag)
            break;
        // A failed pass ends the thread, but m_threadRunning stays true until stop or the
        // destructor joins it.
        if (self->m_bridge->get_ready_frame(self) < 0) {
            tk_log_error("get_ready_frame failed");
            break;
        }
    }
    return nullptr;
}

// Nothing passes before the first key frame of the bound video stream.
bool esSndlist::sync_check(int frame_type, uint64_t pts)
{
    if (m_videoStreamId == -1) {
        tk_log_error("impossible, m_videoStreamId=-1");
        return false;
    }
    // Once the bound video stream's flag is set, every frame passes, audio included; audio before
    // the first key frame is dropped like P frames.
    if (m_sync_flag[m_videoStreamId])
        return true;
    if (frame_type == TK_BRIDGE_FRAME_KEY) {
        m_sync_flag[m_videoStreamId] = 1;
        tk_log_info("esSndlist %p  Frame sync_flag m_videoStreamId=%d p_frame->frame_type:%d pts:%lld", (void *)this,
                    m_videoStreamId, frame_type, (long long)pts);
        return true;
    }
    tk_log_debug("esSndlist %p Frame dropped m_videoStreamId=%d p_frame->frame_type:%d pts:%lld", (void *)this,
                 m_videoStreamId, frame_type, (long long)pts);
    return false;
}

// Reads the 32-byte header, gates the frame through sync_check and maps header types 0, 1 and 3 to
// the callback's 0, 1 and 10. An audio body with length 160 reaches the callback as type 10, data
// at frame->data + 32, length 160.
int esSndlist::frame_handle(frm_body *frame)
{
    // A frame arriving while the session stops is swallowed and reported as handled (0).
    if (m_exitFlag) {
        tk_log_debug("frame_handle exit_flag = 1");
        return 0;
    }
    tk_bridge_frame_header h;
    tk_bridge_frame_header_read(frame->data, &h);
    if (!sync_check(h.frame_type, h.pts)) {
        m_dropped++;
        return 0;
    }
    int type;
    switch (h.frame_type) {
    case TK_BRIDGE_FRAME_KEY: type = 0; break;
    case TK_BRIDGE_FRAME_P: type = 1; break;
    case TK_BRIDGE_FRAME_AUDIO: type = 10; break;
    default: tk_log_error("unknown frame type: %d!", h.frame_type); return -1;
    }
    if (m_sendCb)
        m_sendCb(m_sendCtx, h.slot, h.codec, type, h.pts, m_startTag, frame->data + TK_BRIDGE_HEADER_SIZE,
                 (int)h.length);
    return 0;
}

// nothrow makes an allocation failure return null instead of throwing across the C interface; the
// name is the session's address as text, with limits of 512000 bytes and 300 frames.
esSndlist *tk_api_stream_bridge_creat_session(tk_stream_bridge *handle, tk_bridge_send_cb cb, void *ctx)
{
    if (!handle || !handle->bridge)
        return nullptr;
    auto *session = new (std::nothrow) esSndlist(handle->bridge);
    if (!session)
        return nullptr;
    char name[32];
    snprintf(name, sizeof name, "%p", (void *)session);
    session->init(name, 0, 512000, 300);
    session->set_send_cb(cb, ctx);
    tk_log_debug("tk_api_stream_bridge_creat_session %p", (void *)session);
    return session;
}

int tk_api_stream_bridge_start_session(esSndlist *session, int start_tag, int video_slot, int audio_slot)
{
    tk_log_debug("tk_api_stream_bridge_start_session %p", (void *)session);
    return session ? session->start(start_tag, video_slot, audio_slot) : -1;
}

int tk_api_stream_bridge_stop_session(esSndlist *session)
{
    tk_log_debug("tk_api_stream_bridge_stop_session %p", (void *)session);
    return session ? session->stop() : -1;
}

void tk_api_stream_bridge_destroy_session(esSndlist *session)
{
    tk_log_debug("tk_api_stream_bridge_destroy_session %p", (void *)session);
    // Deleting null does nothing; otherwise the destructor unbinds, joins the sender and leaves
    // the bridge.
    delete session;
}
