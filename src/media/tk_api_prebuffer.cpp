// Pre-event buffer and its sender thread "tk_pre_recoder". The thread takes the
// requested state at each pass: idle (2), sending (1) or exit (0). Open handles
// are listed, so a handle that was closed is recognised without being read.
#include "tk_api_prebuffer.h"

#include "tk_api_dispatch.h"
#include "tk_log.h"
#include "tk_wallclock.h"
#include "tk_packet_queue.h"

#include <atomic>
#include <new>
#include <set>
#include <sys/prctl.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/packet.h>
}

// Guards g_prebuffer, the open-handle set, and every API call's check-then-use of a handle. It is
// taken after dispatch_buffer_mutex.
pthread_mutex_t prebuffer_mutex = PTHREAD_MUTEX_INITIALIZER;

// The thread's loop runs while mRunflag is above STATE_EXIT, so EXIT must stay the lowest value.
enum { STATE_EXIT = 0, STATE_SENDING = 1, STATE_IDLE = 2 };

// requested holds what callers ask for. mRunflag holds the state the thread last took up, which
// stop waits on. The callback and its ctx are atomic because the thread reads them without the
// lock.
struct tk_prebuffer {
    uint32_t magic;
    PacketQueue *mPrebufferQueue;
    pthread_t thread;
    std::atomic<int> mRunflag;
    std::atomic<int> requested;
    std::atomic<tk_prebuffer_send_cb> mPfunSendData;
    std::atomic<void *> ctx;
};

namespace {

tk_prebuffer *g_prebuffer;           // under prebuffer_mutex
// Allocated and never freed, so the set stays usable if a call locks and looks it up during static
// destruction at process exit.
std::set<tk_prebuffer *> &open_handles = *new std::set<tk_prebuffer *>; // under prebuffer_mutex; outlives threads at exit

// Each get waits in 20 ms slices, within a 100 ms window per packet.
const int64_t kGetSliceUs = 20000;
const int64_t kGetWindowUs = 100000;
// Backlog packets are paced 2 ms apart. The idle state sleeps 40 ms per pass, and stop waits at
// most 5 s.
const unsigned kBacklogPauseUs = 2000;
const unsigned kIdlePauseUs = 40000;
const int64_t kStopWaitUs = 5000000;

// Caller holds prebuffer_mutex.
bool is_open(tk_prebuffer *h)
{
    // The set lookup only compares pointers, so a handle that was closed and freed is rejected
    // without its magic being read.
    return h && open_handles.count(h) && h->magic == TK_PREBUFFER_MAGIC;
}

// The next packet to send: while first is set, only a main-stream key packet.
// 1 with pkt filled, or 0 when none came within the get window.
int next_packet(tk_prebuffer *p, AVPacket *pkt, bool first)
{
    int64_t start = (int64_t)tk_monotonic_us();
    for (;;) {
        int r = p->mPrebufferQueue->get_timeout(pkt, nullptr, kGetSliceUs);
        // A negative queue result ends the wait at once, without waiting out the window.
        if (r < 0)
            return 0;
        if (r == 1) {
            if (p->mPrebufferQueue->is_flush_packet(pkt)) {
                av_packet_unref(pkt);
            } else if (first && (pkt->stream_index != 0 || !(pkt->flags & AV_PKT_FLAG_KEY))) {
                av_packet_unref(pkt);
            } else {
                if (first)
                    tk_log_debug("get first i frame.....\n");
                return 1;
            }
        }
        // With nothing queued, about five 20 ms slices pass before 0 is returned.
        if ((int64_t)tk_monotonic_us() - start >= kGetWindowUs)
            return 0;
    }
}

void send_packet(tk_prebuffer *p, AVPacket *pkt, bool first, bool live, uint64_t *last_ts)
{
    int codec = tk_api_packet_get_codec(pkt);
    int frame_type;
    // Slots 3 and 4 are sent as audio (10). Every other slot is sent as key (0) or P (1) by its
    // key flag.
    if (pkt->stream_index == 3 || pkt->stream_index == 4)
        frame_type = 10;
    else
        frame_type = (pkt->flags & AV_PKT_FLAG_KEY) ? 0 : 1;
    // Dispatch pts are microseconds and the callback wants milliseconds: 1500000 becomes 1500.
    uint64_t ts = (uint64_t)(pkt->pts / 1000);
    tk_prebuffer_send_cb cb = p->mPfunSendData;
    if (cb) {
        int ret = cb(p->ctx, codec, frame_type, ts, live ? 1 : 0, pkt->data, pkt->size);
        if (first)
            tk_log_info("[%p] prebuffer SendData start frametype=%d ts=%lld cbret=%d ", (void *)p, frame_type,
                        (long long)ts, ret);
        else if (ret < 0)
            tk_log_error("[%p] prebuffer SendData failed frametype=%d ts=%lld cbret=%d ", (void *)p, frame_type,
                         (long long)ts, ret);
    }
    *last_ts = ts;
}

void *recorder_thread(void *arg)
{
    auto *p = static_cast<tk_prebuffer *>(arg);
    prctl(PR_SET_NAME, "tk_pre_recoder", 0, 0, 0);
    bool first = true, live = false;
    uint64_t last_ts = 0;
    AVPacket *pkt = av_packet_alloc(); // the work packet, reused
    while (pkt && p->mRunflag > STATE_EXIT) {
        int state = p->requested;
        // Publishes the state this pass takes up. stop polls this value and close relies on it to
        // end the loop.
        p->mRunflag = state;
        if (state <= STATE_EXIT)
            break;
        // Idle resets first and live, so the next start again waits for a key frame and begins
        // with the backlog.
        if (state == STATE_IDLE) {
            if (!first)
                tk_log_info("[%p] prebuffer SendData end ts=%lld ", (void *)p, (long long)last_ts);
            usleep(kIdlePauseUs);
            live = false;
            first = true;
            continue;
        }
        unsigned pause = kBacklogPauseUs;
        // An empty queue at the start of a pass means the backlog is drained. live then stays set
        // until the next idle, and packets go out without the 2 ms pause.
        if (p->mPrebufferQueue->nb_packets() == 0) {
            live = true;
            pause = 0;
        }
        if (!next_packet(p, pkt, first)) {
            av_packet_unref(pkt);
            tk_log_error("[%p] prebuffer_get_buffer failed", (void *)p);
            // The loop goes back to reading requested, so a stop or close is noticed within about
            // one 100 ms get window.
            continue;
        }
        send_packet(p, pkt, first, live, &last_ts);
        av_packet_unref(pkt);
        // Backlog pacing: 500 buffered packets take at least about 1 s to send.
        if (pause)
            usleep(pause);
        first = false;
    }
    av_packet_free(&pkt);
    tk_log_info("[%p]  thread exit ", (void *)p);
    return nullptr;
}

} // namespace

tk_prebuffer *tk_api_prebuffer_open(int maxpackets)
{
    // Value-initialisation zeroes the callback, ctx and both flags before they are set.
    auto *p = new (std::nothrow) tk_prebuffer{};
    if (!p)
        return nullptr;
    p->mPrebufferQueue = new (std::nothrow) PacketQueue(maxpackets, 1, 2);
    if (!p->mPrebufferQueue) {
        delete p;
        return nullptr;
    }
    p->mPrebufferQueue->start();
    p->magic = TK_PREBUFFER_MAGIC;
    // Both flags are idle before the thread starts, so its first pass sleeps instead of sending.
    p->mRunflag = STATE_IDLE;
    p->requested = STATE_IDLE;
    if (pthread_create(&p->thread, nullptr, recorder_thread, p) != 0) {
        tk_log_error("[%p] tk_api_prebuffer_open: thread not started", (void *)p);
        delete p->mPrebufferQueue;
        delete p;
        return nullptr;
    }
    // The handle is listed only after the thread exists. A failed open therefore never appears in
    // the set.
    pthread_mutex_lock(&prebuffer_mutex);
    open_handles.insert(p);
    // The handle opened last becomes the one returned by tk_api_prebuffer_get.
    g_prebuffer = p;
    pthread_mutex_unlock(&prebuffer_mutex);
    tk_log_debug("[%p] tk_api_prebuffer_open mPrebufferQueue=%p", (void *)p, (void *)p->mPrebufferQueue);
    return p;
}

void tk_api_prebuffer_close(tk_prebuffer *handle)
{
    pthread_mutex_lock(&prebuffer_mutex);
    tk_log_debug("[%p] tk_api_prebuffer_close ", (void *)handle);
    if (!is_open(handle)) {
        pthread_mutex_unlock(&prebuffer_mutex);
        return;
    }
    // Erasing under the lock makes every later API call treat the handle as closed before it is
    // freed.
    open_handles.erase(handle); // from here on no call reaches it
    if (g_prebuffer == handle)
        g_prebuffer = nullptr;
    handle->requested = STATE_EXIT;
    handle->mRunflag = STATE_EXIT;
    pthread_mutex_unlock(&prebuffer_mutex);
    // The join runs after unlocking, so other callers are not held up while the thread finishes
    // its current get window and send.
    tk_log_info("[%p] wait for thread exit ", (void *)handle);
    pthread_join(handle->thread, nullptr);
    delete handle->mPrebufferQueue;
    handle->magic = 0;
    delete handle;
}

int tk_api_prebuffer_set_callback(tk_prebuffer *handle, tk_prebuffer_send_cb cb, void *ctx)
{
    tk_log_debug("[%p] tk_api_prebuffer_set_callback mPfunSendData=%p ", (void *)handle, (void *)cb);
    pthread_mutex_lock(&prebuffer_mutex);
    int ret = -1;
    if (!is_open(handle)) {
        tk_log_error("[%p] tk_api_prebuffer_set_callback failed handle is close ", (void *)handle);
    } else if (handle->mRunflag != STATE_IDLE) {
        tk_log_debug("[%p] tk_api_prebuffer_set_callback failed mRunflag=%d ", (void *)handle,
                     handle->mRunflag.load());
    } else {
        handle->mPfunSendData = cb;
        handle->ctx = ctx;
        ret = 0;
    }
    pthread_mutex_unlock(&prebuffer_mutex);
    return ret;
}

int tk_api_prebuffer_start(tk_prebuffer *handle)
{
    tk_log_info("[%p] tk_api_prebuffer_start ", (void *)handle);
    pthread_mutex_lock(&prebuffer_mutex);
    bool open = is_open(handle);
    // Only the request is changed. The thread takes it up at its next pass, after at most one 40
    // ms idle pause.
    if (open)
        handle->requested = STATE_SENDING;
    pthread_mutex_unlock(&prebuffer_mutex);
    if (!open) {
        tk_log_error("[%p] tk_api_prebuffer_start failed handle is close ", (void *)handle);
        return -1;
    }
    return 0;
}

int tk_api_prebuffer_stop(tk_prebuffer *handle)
{
    int64_t start = (int64_t)tk_monotonic_us();
    pthread_mutex_lock(&prebuffer_mutex);
    if (!is_open(handle)) {
        pthread_mutex_unlock(&prebuffer_mutex);
        tk_log_error("[%p] tk_api_prebuffer_stop failed handle is close ", (void *)handle);
        return -1;
    }
    handle->requested = STATE_IDLE;
    tk_log_info("[%p] tk_api_prebuffer_stop wait for exit", (void *)handle);
    // Polls every 50 ms with the lock released so the thread and other callers can run. It ends
    // when idle is reported, the handle is closed, or more than 5 s pass. Each of these returns 0.
    while (handle->mRunflag != STATE_IDLE) {
        pthread_mutex_unlock(&prebuffer_mutex);
        usleep(50000);
        pthread_mutex_lock(&prebuffer_mutex);
        // After a close the handle may already be freed. Only the pointer lookup is done before
        // leaving the loop, and nothing of the handle is read.
        if (!is_open(handle))
            break; // closed meanwhile
        if ((int64_t)tk_monotonic_us() - start > kStopWaitUs) {
            tk_log_error("[%p] tk_api_prebuffer_stop wait timeout force exit", (void *)handle);
            break;
        }
    }
    pthread_mutex_unlock(&prebuffer_mutex);
    tk_log_info("[%p] tk_api_prebuffer_stop ok", (void *)handle);
    return 0;
}

int tk_api_prebuffer_put(tk_prebuffer *handle, AVPacket *pkt)
{
    int ret = 0;
    pthread_mutex_lock(&prebuffer_mutex);
    if (is_open(handle) && pkt) {
        // The clone is freed right after put, so the queue never holds the caller's packet. A
        // failed clone queues nothing and returns 0.
        AVPacket *ref = av_packet_clone(pkt);
        if (ref) {
            ret = handle->mPrebufferQueue->put(ref, 1);
            av_packet_free(&ref);
        }
        if (pkt->stream_index == 0 && (pkt->flags & AV_PKT_FLAG_KEY))
            tk_log_info("total prebuffer pktQueueGetNbSizes %d %d", handle->mPrebufferQueue->size(),
                        handle->mPrebufferQueue->nb_packets());
    }
    pthread_mutex_unlock(&prebuffer_mutex);
    return ret;
}

tk_prebuffer *tk_api_prebuffer_get(void)
{
    pthread_mutex_lock(&prebuffer_mutex);
    // The handle can be closed once the lock is dropped. The other calls check it again under the
    // lock.
    tk_prebuffer *p = g_prebuffer;
    pthread_mutex_unlock(&prebuffer_mutex);
    return p;
}
