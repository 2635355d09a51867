// A client's TCP connection as a transport: RTSP replies and interleaved RTP,
// RTCP and extra-channel frames leave through one ordered output queue, so a
// frame is never torn or mixed with another, and the event loop never waits for a
// client. A picture's packets go to the kernel in one gathered send; what the
// kernel does not take waits in the queue, payloads by reference to the stream's
// shared chunks (only the small headers are copied). A client that stops reading
// is cut off: when its queue grows past the byte bound, or has not moved for the
// stall time, the socket is given up for every stream on it and its owner is told
// (from a task, never from inside a send).
#pragma once

#include "rtp_packets.h"
#include "task_scheduler.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <sys/uio.h>

namespace tkrtsp {

class TcpStreamSocket {
public:
    static size_t maxQueuedBytes;   // default 4 MiB
    static int64_t maxStallUs;      // default 8 s, the time a peer may stall us
    static const unsigned char kExtraChannel = 99;
    static const int kKernelSendBuffer = 128 * 1024;

    typedef void ReadHandler(void *clientData);
    typedef void FailureHandler(void *clientData);
    typedef void ChannelHandler(void *clientData, const unsigned char *data, unsigned size);

    // Takes over the (non-blocking) descriptor and closes it at the end.
    TcpStreamSocket(UsageEnvironment &env, int socketNum);
    ~TcpStreamSocket();
    TcpStreamSocket(const TcpStreamSocket &) = delete;
    TcpStreamSocket &operator=(const TcpStreamSocket &) = delete;

    int socketNum() const { return fSocketNum; }
    bool failed() const { return fFailed; }
    size_t queuedBytes() const { return fQueuedBytes; }

    void setReadHandler(ReadHandler *handler, void *clientData);
    void setFailureHandler(FailureHandler *handler, void *clientData);

    // Queues all bytes or none; false once the socket is unusable.
    bool sendData(const void *data, size_t size);
    // '$', channel, 16-bit length, packet (at most 65535 bytes).
    bool sendInterleaved(unsigned char channel, const unsigned char *packet, unsigned size);
    // The pieces in order, as one send when the kernel takes them. owners[i] (or a
    // null owners) tells whose chunk piece i lies in: such a piece waits in the
    // queue by reference, any other is copied. All or nothing is queued; false once
    // the socket is unusable.
    bool sendv(const struct iovec *iov, const RtpChunkRef *const *owners, size_t count);

    // Frames that the client sends on a channel (RTCP reports).
    void setChannelHandler(unsigned char channel, ChannelHandler *handler, void *clientData);
    void clearChannelHandler(unsigned char channel, void *clientData);
    void deliverChannelData(unsigned char channel, const unsigned char *data, unsigned size);

    // Gives the socket up for all its streams; the owner hears of it from a task.
    void fail(const char *why);

private:
    struct Segment {
        std::shared_ptr<const void> keep;
        const unsigned char *data;
        size_t size;
    };
    void queueRest(const struct iovec *iov, const RtpChunkRef *const *owners, size_t count, size_t first,
                   size_t offset);
    void flush();
    void updateHandling();
    static void ioHandler(void *clientData, int mask);
    static void failureTask(void *clientData);

    UsageEnvironment &fEnv;
    int fSocketNum;
    bool fFailed = false;
    std::deque<Segment> fOut;
    size_t fQueuedBytes = 0;
    int64_t fLastProgressUs = 0;
    bool fWantWritable = false;
    ReadHandler *fReadHandler = nullptr;
    void *fReadClientData = nullptr;
    FailureHandler *fFailureHandler = nullptr;
    void *fFailureClientData = nullptr;
    TaskToken fFailureTask = nullptr;
    struct Channel {
        ChannelHandler *handler;
        void *clientData;
    };
    std::map<unsigned char, Channel> fChannels;
};

} // namespace tkrtsp
