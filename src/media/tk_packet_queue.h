// PacketQueue: the bounded, thread-safe queue of FFmpeg packets. A put moves the
// caller's packet reference into the queue, a get moves it out. Full queues either
// refuse (ringpacket 0) or drop at the head (ringpacket 1), by mode:
//   mode 0: the oldest packet;
//   mode 1: everything before the newest key packet (the oldest when there is none);
//   mode 2: as mode 0, and a stream-0 packet more than 1 s after the newest stream-0
//           key packet drops everything before that key packet.
// Serials count flush markers: every packet carries the serial it was queued under.
// Timed waits run on the monotonic clock.
#pragma once

#include <atomic>
#include <cstdint>
#include <pthread.h>

struct AVPacket;

class PacketQueue {
public:
    PacketQueue(int maxpackets, int ringpacket);
    PacketQueue(int maxpackets, int ringpacket, int mode);
    ~PacketQueue();
    PacketQueue(const PacketQueue &) = delete;
    PacketQueue &operator=(const PacketQueue &) = delete;

    // Opens the queue (it refuses puts and gets until then) and queues a flush marker.
    void start();
    // Closes it again: waiting gets and puts return -1.
    void stop();

    // 0 queued; 1 full and not blocking (the caller keeps the packet); -1 stopped or
    // out of memory (the packet's reference is released).
    int put(AVPacket *pkt, int block);
    int put_ref(AVPacket *pkt) { return put(pkt, 1); }
    // 1 a packet was moved into pkt (and its serial into *serial when given), 0 empty
    // and not blocking, -1 stopped.
    int get(AVPacket *pkt, int block, int *serial);
    // As get, waiting at most timeout_us (-1: no limit; 0 or less: not at all).
    int get_timeout(AVPacket *pkt, int *serial, int64_t timeout_us);
    // Releases every queued packet.
    void flush();

    int nb_packets() const { return mNbPackets.load(); }
    int size() const { return mSize.load(); }
    int serial() const { return mSerial.load(); }
    int is_full();
    // Whether pkt is this queue's flush marker (it carries no data; release it as any packet).
    bool is_flush_packet(const AVPacket *pkt) const;

private:
    struct Node;
    PacketQueue(int maxpackets, int ringpacket, int mode, bool without_mode);
    int put_private(AVPacket *pkt, int block);
    void drop_head();
    void drop_until(Node *keep);
    Node *newest_key(bool stream0_only) const;
    void release_packet(AVPacket *pkt);
    int wait_data(const struct timespec *deadline);

    std::atomic<int> mSerial{0};
    std::atomic<int> mAbortRequest{1};
    AVPacket *mFlushPkt;
    Node *mFirst = nullptr;
    Node *mLast = nullptr;
    std::atomic<int> mNbPackets{0};
    std::atomic<int> mSize{0};
    pthread_mutex_t mMutex;
    pthread_cond_t mData;
    pthread_cond_t mSpace;
    int mMaxPackets;
    int mRingPacket;
    int mMode;
};
