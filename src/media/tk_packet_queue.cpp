// PacketQueue: a linked list of nodes under one mutex, with the conditions "data"
// (signalled by each put) and "space" (by each get and by flush).
#include "tk_packet_queue.h"

#include "tk_log.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>

extern "C" {
#include <libavcodec/packet.h>
}

// A node owns its packet's reference, and serial is mSerial at the time it was queued.
struct PacketQueue::Node {
    AVPacket pkt;
    int serial;
    Node *next;
};

namespace {

// Carries nanosecond overflow into seconds: tv_nsec 900000000 plus 200000 us gives ns 1100000000,
// so tv_sec grows by 1 and tv_nsec becomes 100000000.
void deadline_after_us(struct timespec *abs, int64_t us)
{
    clock_gettime(CLOCK_MONOTONIC, abs);
    int64_t ns = abs->tv_nsec + (us % 1000000) * 1000;
    abs->tv_sec += (time_t)(us / 1000000 + ns / 1000000000);
    abs->tv_nsec = (long)(ns % 1000000000);
}

} // namespace

// Both public constructors delegate here; without_mode only picks the log line, and the
// two-argument form uses mode 0.
PacketQueue::PacketQueue(int maxpackets, int ringpacket) : PacketQueue(maxpackets, ringpacket, 0, true) {}

PacketQueue::PacketQueue(int maxpackets, int ringpacket, int mode) : PacketQueue(maxpackets, ringpacket, mode, false)
{
}

PacketQueue::PacketQueue(int maxpackets, int ringpacket, int mode, bool without_mode)
    : mMaxPackets(maxpackets), mRingPacket(ringpacket), mMode(mode)
{
    if (without_mode)
        tk_log_debug("PacketQueue maxpackets=%d ringpacket=%d\n", maxpackets, ringpacket);
    else
        tk_log_debug("PacketQueue maxpackets=%d ringpacket=%d mode=%d\n", maxpackets, ringpacket, mode);
    // The marker is an empty packet that points at itself, so that no real packet
    // can be mistaken for it.
    mFlushPkt = av_packet_alloc();
    // If the allocation fails, mFlushPkt stays null and is_flush_packet never matches.
    if (mFlushPkt)
        mFlushPkt->data = reinterpret_cast<uint8_t *>(mFlushPkt);
    pthread_mutex_init(&mMutex, nullptr);
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    // The conditions wait on the monotonic clock so they agree with deadline_after_us, and
    // changing the wall clock neither stretches nor cuts a wait.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&mData, &attr);
    pthread_cond_init(&mSpace, &attr);
    pthread_condattr_destroy(&attr);
}

PacketQueue::~PacketQueue()
{
    // flush locks the mutex, so it has to run before the mutex is destroyed.
    flush();
    pthread_mutex_destroy(&mMutex);
    pthread_cond_destroy(&mData);
    pthread_cond_destroy(&mSpace);
    if (mFlushPkt) {
        // data points at the packet itself, not at a buffer, so it is cleared before
        // av_packet_free.
        mFlushPkt->data = nullptr;
        av_packet_free(&mFlushPkt);
    }
    tk_log_debug("~PacketQueue \n");
}

bool PacketQueue::is_flush_packet(const AVPacket *pkt) const
{
    // Matches the marker itself and any queued copy of it, since a node's struct copy keeps data
    // pointing at mFlushPkt.
    return pkt && mFlushPkt && (pkt == mFlushPkt || pkt->data == reinterpret_cast<uint8_t *>(mFlushPkt));
}

void PacketQueue::release_packet(AVPacket *pkt)
{
    // A marker copy shares mFlushPkt's fields but owns no buffer, so it is zeroed rather than
    // unreferenced.
    if (is_flush_packet(pkt))
        *pkt = AVPacket{}; // nothing of its own to free
    else
        av_packet_unref(pkt);
}

void PacketQueue::start()
{
    pthread_mutex_lock(&mMutex);
    mAbortRequest = 0;
    // mAbortRequest starts at 1, so the queue is closed until here; the marker raises the serial,
    // so packets after a start carry a new one.
    put_private(mFlushPkt, 0);
    pthread_mutex_unlock(&mMutex);
}

void PacketQueue::stop()
{
    pthread_mutex_lock(&mMutex);
    mAbortRequest = 1;
    pthread_cond_broadcast(&mData);
    pthread_cond_broadcast(&mSpace);
    pthread_mutex_unlock(&mMutex);
}

// Callers hold the mutex and a non-empty list; the size drops by packet size plus node size, as
// put added it.
void PacketQueue::drop_head()
{
    Node *n = mFirst;
    mFirst = n->next;
    if (!mFirst)
        mLast = nullptr;
    mNbPackets--;
    mSize -= n->pkt.size + (int)sizeof(Node);
    release_packet(&n->pkt);
    free(n);
}

void PacketQueue::drop_until(Node *keep)
{
    while (mFirst && mFirst != keep)
        drop_head();
}

// Walks the whole list and keeps the last match, so the newest key packet is returned.
PacketQueue::Node *PacketQueue::newest_key(bool stream0_only) const
{
    Node *found = nullptr;
    for (Node *n = mFirst; n; n = n->next)
        if ((n->pkt.flags & AV_PKT_FLAG_KEY) && !is_flush_packet(&n->pkt) &&
            (!stream0_only || n->pkt.stream_index == 0))
            found = n;
    return found;
}

// Runs with mMutex held by put or start.
int PacketQueue::put_private(AVPacket *pkt, int block)
{
    if (mAbortRequest)
        return -1;
    bool flush = is_flush_packet(pkt);
    // With max 3, ringpacket 1, mode 1 and queue [P K P], the P before K is dropped, leaving [K
    // P], and the new packet makes [K P P].
    if (mNbPackets >= mMaxPackets) {
        if (mRingPacket == 0) {
            if (!block)
                return 1;
            // The loop rechecks after each wake because another putter may take the freed slot; an
            // abort ends the wait and is caught below.
            while (mNbPackets >= mMaxPackets && !mAbortRequest)
                pthread_cond_wait(&mSpace, &mMutex);
        } else if (mMode == 1) {
            Node *key = newest_key(false);
            if (key) {
                tk_log_debug("[%p] buffer full flush to i frame dts=%lld\n", (void *)this, (long long)key->pkt.dts);
                drop_until(key);
            } else {
                tk_log_debug("[%p] buffer full but no i frame  \n", (void *)this);
                drop_head();
            }
        } else {
            drop_head();
        }
    }
    // E.g. newest stream-0 key at dts 5000000 and a new stream-0 packet at 6200000: 1200000 is
    // above 1000000, so everything before the key goes.
    if (mNbPackets < mMaxPackets && mRingPacket == 1 && mMode == 2 && !flush && pkt->stream_index == 0) {
        Node *key = newest_key(true);
        if (key && pkt->dts - key->pkt.dts > 1000000 && mFirst != key) {
            tk_log_debug("[%p] buffer flush to i frame +1s dts=%lld\n", (void *)this, (long long)key->pkt.dts);
            drop_until(key);
        }
    }
    if (mAbortRequest)
        return -1;
    auto *node = static_cast<Node *>(malloc(sizeof(Node)));
    if (!node)
        return -1;
    // The marker is queued as a struct copy; the serial is raised first, so the marker carries the
    // new serial.
    if (flush) {
        node->pkt = *mFlushPkt;
        mSerial++;
        tk_log_debug("flushpkt mPacketQueue %p mSerial=%d\n", (void *)this, mSerial.load());
    } else {
        av_packet_move_ref(&node->pkt, pkt);
    }
    node->serial = mSerial;
    node->next = nullptr;
    if (mLast)
        mLast->next = node;
    else
        mFirst = node;
    mLast = node;
    mNbPackets++;
    mSize += node->pkt.size + (int)sizeof(Node);
    // One waiting get is woken for each queued packet.
    pthread_cond_signal(&mData);
    return 0;
}

int PacketQueue::put(AVPacket *pkt, int block)
{
    if (!pkt)
        return -1;
    pthread_mutex_lock(&mMutex);
    int ret = put_private(pkt, block);
    pthread_mutex_unlock(&mMutex);
    // On -1 the caller's reference is released; on 1 the caller still holds it.
    if (ret < 0 && !is_flush_packet(pkt))
        av_packet_unref(pkt);
    return ret;
}

// One wait on "data": without limit when deadline is null. ETIMEDOUT when it passed.
int PacketQueue::wait_data(const struct timespec *deadline)
{
    if (!deadline)
        return pthread_cond_wait(&mData, &mMutex);
    return pthread_cond_timedwait(&mData, &mMutex, deadline);
}

int PacketQueue::get_timeout(AVPacket *pkt, int *serial, int64_t timeout_us)
{
    if (!pkt)
        return -1;
    // -1 waits without limit, a positive value waits until a deadline, and 0 or any other negative
    // value makes one try only.
    bool block = timeout_us == -1 || timeout_us > 0;
    struct timespec deadline;
    // The deadline is fixed once, so a spurious wake does not extend the total wait.
    if (timeout_us > 0)
        deadline_after_us(&deadline, timeout_us);
    pthread_mutex_lock(&mMutex);
    int ret;
    for (;;) {
        if (mAbortRequest) {
            tk_log_debug("mAbortRequest=%d\n", mAbortRequest.load());
            ret = -1;
            break;
        }
        if (Node *n = mFirst) {
            mFirst = n->next;
            if (!mFirst)
                mLast = nullptr;
            mNbPackets--;
            mSize -= n->pkt.size + (int)sizeof(Node);
            av_packet_move_ref(pkt, &n->pkt);
            if (serial)
                *serial = n->serial;
            free(n);
            // One slot was freed, so one blocked putter is woken.
            pthread_cond_signal(&mSpace);
            ret = 1;
            break;
        }
        if (!block) {
            ret = 0;
            break;
        }
        // A timeout ends the loop only if the queue is still empty and open; otherwise the next
        // pass takes the packet or returns -1.
        if (wait_data(timeout_us > 0 ? &deadline : nullptr) == ETIMEDOUT && !mFirst && !mAbortRequest) {
            ret = 0;
            break;
        }
    }
    pthread_mutex_unlock(&mMutex);
    return ret;
}

int PacketQueue::get(AVPacket *pkt, int block, int *serial)
{
    return get_timeout(pkt, serial, block ? -1 : 0);
}

void PacketQueue::flush()
{
    pthread_mutex_lock(&mMutex);
    while (mFirst)
        drop_head();
    // Broadcast, since every slot may have been freed at once.
    pthread_cond_broadcast(&mSpace);
    pthread_mutex_unlock(&mMutex);
}

int PacketQueue::is_full()
{
    pthread_mutex_lock(&mMutex);
    // Counts packets only; the byte size is not a limit.
    int full = mNbPackets >= mMaxPackets ? 1 : 0;
    pthread_mutex_unlock(&mMutex);
    return full;
}
