// The bridge: a pool of reference-counted frame bodies, the stream slots, and
// the consumer lists with their queues (each list's libos buffer ring). One
// internal mutex guards all of it. Calls into a list happen with that mutex
// released; each such call is counted on the list so that unbinding or clearing
// a list waits until no call into it is in progress.
#include "media_bridge.h"

#include "libos.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace {

// Bodies are kept within this many bytes of buffer in all.
const long kPoolBudget = 32L << 20;
const int kBodyRound = 4096;

struct Body {
    frm_body pub; // first: a frm_body* is a Body*
    int refs;
};

Body *body_of(frm_body *b) { return reinterpret_cast<Body *>(b); }

struct ListRecord {
    bool bound[MB_MAX_STREAMS] = {};
    bool need_key[MB_MAX_STREAMS] = {}; // a video frame was dropped: wait for a key frame
    int queued_frames = 0;
    long queued_bytes = 0;
    long dropped = 0;
    int calls = 0; // calls into the list in progress
};

// The list whose call the current thread is inside, so that a list may unbind
// itself from within a call without waiting for that very call.
thread_local const SND_LIST *current_call = nullptr;

int header_stream(const frm_body *b) { return b->data[1]; }
bool header_key(const frm_body *b) { return b->data[0] == 0; }
bool header_video(const frm_body *b) { return b->data[0] <= 1; }

uint32_t header_payload_len(const frm_body *b)
{
    const uint8_t *p = b->data + 12;
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

} // namespace

struct MediaBridge::Impl {
    std::mutex producer; // the public lock
    std::mutex mutex;    // everything below
    std::condition_variable calls_done;
    int max_bodies;
    int max_lists;
    std::vector<Body *> bodies;
    std::vector<Body *> free_bodies;
    long pool_bytes = 0;
    StreamInfo *streams[MB_MAX_STREAMS] = {};
    std::map<SND_LIST *, ListRecord> lists;

    void release_locked(Body *b)
    {
        if (--b->refs == 0)
            free_bodies.push_back(b);
    }

    // Drops the queued bodies of one stream (all streams with stream -1), keeping
    // the order of the others.
    void drop_queued(SND_LIST *list, ListRecord &rec, int stream)
    {
        if (!list->m_brc)
            return;
        int n = brc_count(list->m_brc);
        for (int i = 0; i < n; i++) {
            void *item;
            brc_get(list->m_brc, &item);
            auto *b = static_cast<Body *>(item);
            if (stream < 0 || header_stream(&b->pub) == stream) {
                rec.queued_frames--;
                rec.queued_bytes -= b->pub.len;
                release_locked(b);
            } else {
                brc_put(list->m_brc, item);
            }
        }
    }

    void wait_calls(std::unique_lock<std::mutex> &hold, SND_LIST *list)
    {
        int own = current_call == list ? 1 : 0;
        calls_done.wait(hold, [&] {
            auto it = lists.find(list);
            return it == lists.end() || it->second.calls <= own;
        });
    }

    void call_done(SND_LIST *list)
    {
        auto it = lists.find(list);
        if (it != lists.end() && --it->second.calls == 0)
            calls_done.notify_all();
    }

    // Release function of the lists' rings: what a ring still holds when its owner
    // frees it goes back to the pool.
    static void release_from_ring(void *item, void *ctx)
    {
        auto *impl = static_cast<Impl *>(ctx);
        std::lock_guard<std::mutex> hold(impl->mutex);
        impl->release_locked(static_cast<Body *>(item));
    }

    // Whether a list can take one more body of len bytes; the fill in percent otherwise.
    static int over_limit(const SND_LIST *list, const ListRecord &rec, long len)
    {
        bool frames_over = rec.queued_frames + 1 > (int)list->m_max_frames;
        bool bytes_over = rec.queued_bytes + len > (long)list->m_max_bytes;
        bool ring_full = brc_count(list->m_brc) >= brc_capacity(list->m_brc);
        if (!frames_over && !bytes_over && !ring_full)
            return 0;
        long by_frames = (long)(rec.queued_frames + 1) * 100 / list->m_max_frames;
        long by_bytes = (rec.queued_bytes + len) * 100 / list->m_max_bytes;
        return (int)std::max(std::max(by_frames, by_bytes), 100L);
    }
};

MediaBridge::MediaBridge(int max_bodies, int max_lists, int flags, unsigned int shm_key) : impl_(new Impl)
{
    impl_->max_bodies = max_bodies > 0 ? max_bodies : 1;
    impl_->max_lists = max_lists > 0 ? max_lists : 1;
    if (shm_key != 0)
        OS_log(OS_LOG_WARN, "media bridge: shared bodies (key %u) are not offered; bodies stay in this process",
               shm_key);
}

MediaBridge::~MediaBridge()
{
    for (Body *b : impl_->bodies) {
        free(b->pub.data);
        delete b;
    }
}

void MediaBridge::lock() { impl_->producer.lock(); }
void MediaBridge::unlock() { impl_->producer.unlock(); }

int MediaBridge::reg_stream(int slot, StreamInfo *info)
{
    if (slot < 0 || slot >= MB_MAX_STREAMS)
        return -1;
    std::lock_guard<std::mutex> hold(impl_->mutex);
    impl_->streams[slot] = info;
    return 0;
}

StreamInfo *MediaBridge::get_stream(int slot)
{
    if (slot < 0 || slot >= MB_MAX_STREAMS)
        return nullptr;
    std::lock_guard<std::mutex> hold(impl_->mutex);
    return impl_->streams[slot];
}

frm_body *MediaBridge::get_free_frm_body_with_bufsize(int size)
{
    if (size < MB_FRAME_HEADER_SIZE)
        return nullptr;
    long want = ((long)size + kBodyRound - 1) / kBodyRound * kBodyRound;
    std::lock_guard<std::mutex> hold(impl_->mutex);
    auto &pool = impl_->free_bodies;
    // The smallest free body that is large enough.
    auto best = pool.end();
    for (auto it = pool.begin(); it != pool.end(); ++it)
        if ((*it)->pub.bufsize >= size && (best == pool.end() || (*it)->pub.bufsize < (*best)->pub.bufsize))
            best = it;
    Body *b = nullptr;
    if (best != pool.end()) {
        b = *best;
        pool.erase(best);
    } else if ((int)impl_->bodies.size() < impl_->max_bodies && impl_->pool_bytes + want <= kPoolBudget) {
        auto *data = static_cast<uint8_t *>(malloc(want));
        if (!data)
            return nullptr;
        b = new Body{{data, (int)want, 0}, 0};
        impl_->bodies.push_back(b);
        impl_->pool_bytes += want;
    } else if (!pool.empty() && impl_->pool_bytes - pool.back()->pub.bufsize + want <= kPoolBudget) {
        // Grow a free body that is too small rather than fail.
        Body *grow = pool.back();
        auto *data = static_cast<uint8_t *>(realloc(grow->pub.data, want));
        if (!data)
            return nullptr;
        pool.pop_back();
        impl_->pool_bytes += want - grow->pub.bufsize;
        grow->pub.data = data;
        grow->pub.bufsize = (int)want;
        b = grow;
    } else {
        return nullptr;
    }
    b->refs = 1;
    b->pub.len = 0;
    return &b->pub;
}

void MediaBridge::put_free_frm_body(frm_body *body)
{
    if (!body)
        return;
    std::lock_guard<std::mutex> hold(impl_->mutex);
    impl_->release_locked(body_of(body));
}

int MediaBridge::post_frm_body(frm_body *body)
{
    if (!body)
        return -1;
    Body *b = body_of(body);
    struct Call {
        SND_LIST *list;
        int level; // 0: frames ready, else the water level to report
    };
    std::vector<Call> calls;
    int taken = 0;
    {
        std::lock_guard<std::mutex> hold(impl_->mutex);
        int stream = header_stream(body);
        long len = MB_FRAME_HEADER_SIZE + (long)header_payload_len(body);
        if (stream >= MB_MAX_STREAMS || !impl_->streams[stream] || len > body->bufsize) {
            impl_->release_locked(b);
            return -1;
        }
        body->len = (int)len;
        for (auto &[list, rec] : impl_->lists) {
            if (!rec.bound[stream] || !list->m_brc)
                continue;
            bool video = header_video(body);
            if (video && rec.need_key[stream] && !header_key(body)) {
                rec.dropped++; // the frames after a dropped one would not decode
                continue;
            }
            int level = Impl::over_limit(list, rec, len);
            if (level) {
                rec.dropped++;
                rec.need_key[stream] = video;
                rec.calls++;
                calls.push_back({list, level});
                continue;
            }
            rec.need_key[stream] = false;
            b->refs++;
            brc_put(list->m_brc, b);
            rec.queued_frames++;
            rec.queued_bytes += len;
            rec.calls++;
            calls.push_back({list, 0});
            taken++;
        }
        impl_->release_locked(b);
    }
    for (const Call &c : calls) {
        if (c.level)
            c.list->water_level_notify(c.level);
        else
            c.list->frame_notify();
    }
    if (!calls.empty()) {
        std::lock_guard<std::mutex> hold(impl_->mutex);
        for (const Call &c : calls)
            impl_->call_done(c.list);
    }
    return taken;
}

int MediaBridge::bind_sndlist_with_stream(SND_LIST *list, int stream)
{
    if (!list || stream < 0 || stream >= MB_MAX_STREAMS || !list->m_brc)
        return -1;
    std::lock_guard<std::mutex> hold(impl_->mutex);
    if (!impl_->streams[stream])
        return -1;
    auto it = impl_->lists.find(list);
    if (it == impl_->lists.end()) {
        if ((int)impl_->lists.size() >= impl_->max_lists)
            return -1;
        it = impl_->lists.emplace(list, ListRecord{}).first;
        brc_set_release(list->m_brc, Impl::release_from_ring, impl_.get());
    }
    it->second.bound[stream] = true;
    it->second.need_key[stream] = false;
    return 0;
}

void MediaBridge::unbind_sndlist_with_stream(SND_LIST *list, int stream)
{
    if (!list || stream < 0 || stream >= MB_MAX_STREAMS)
        return;
    std::unique_lock<std::mutex> hold(impl_->mutex);
    auto it = impl_->lists.find(list);
    if (it == impl_->lists.end())
        return;
    it->second.bound[stream] = false;
    impl_->drop_queued(list, it->second, stream);
    impl_->wait_calls(hold, list);
}

void MediaBridge::clear_sndlist(SND_LIST *list)
{
    std::unique_lock<std::mutex> hold(impl_->mutex);
    auto it = impl_->lists.find(list);
    if (it == impl_->lists.end())
        return;
    std::fill(std::begin(it->second.bound), std::end(it->second.bound), false);
    impl_->drop_queued(list, it->second, -1);
    if (list->m_brc)
        brc_set_release(list->m_brc, nullptr, nullptr);
    impl_->wait_calls(hold, list);
    impl_->lists.erase(list);
}

int MediaBridge::get_ready_frame(SND_LIST *list)
{
    std::unique_lock<std::mutex> hold(impl_->mutex);
    int handed = 0;
    for (;;) {
        auto it = impl_->lists.find(list);
        if (it == impl_->lists.end())
            return handed ? handed : -1;
        void *item;
        if (!list->m_brc || brc_get(list->m_brc, &item) != 0)
            return handed;
        auto *b = static_cast<Body *>(item);
        it->second.queued_frames--;
        it->second.queued_bytes -= b->pub.len;
        it->second.calls++;
        hold.unlock();
        const SND_LIST *outer = current_call;
        current_call = list;
        list->frame_handle(&b->pub);
        current_call = outer;
        hold.lock();
        impl_->release_locked(b);
        impl_->call_done(list);
        handed++;
    }
}

int MediaBridge::body_count()
{
    std::lock_guard<std::mutex> hold(impl_->mutex);
    return (int)impl_->bodies.size();
}

int MediaBridge::free_body_count()
{
    std::lock_guard<std::mutex> hold(impl_->mutex);
    return (int)impl_->free_bodies.size();
}

int MediaBridge::queued_frames(SND_LIST *list)
{
    std::lock_guard<std::mutex> hold(impl_->mutex);
    auto it = impl_->lists.find(list);
    return it == impl_->lists.end() ? -1 : it->second.queued_frames;
}

long MediaBridge::dropped_frames(SND_LIST *list)
{
    std::lock_guard<std::mutex> hold(impl_->mutex);
    auto it = impl_->lists.find(list);
    return it == impl_->lists.end() ? -1 : it->second.dropped;
}
