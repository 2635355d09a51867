/*
 * Sends to one client without blocking the event loop. sendv first hands pieces straight to the
 * kernel; whatever the kernel does not take is appended to fOut by queueRest, and writable
 * interest is turned on so ioHandler calls flush until the queue drains, after which the interest
 * is dropped. While anything is queued, new sends go straight to the queue to keep the byte order.
 * fail() empties the queue, stops writing and schedules failureTask to tell the owner. Incoming
 * channel frames are routed through a per-channel table of handlers.
 */
#include "tcp_stream_socket.h"

#include "tk_live_clock.h"
#include "tk_live_log.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace tkrtsp {

// The two bounds sendv checks when the queue is not empty; as statics they apply to every socket.
size_t TcpStreamSocket::maxQueuedBytes = 4 * 1024 * 1024;
int64_t TcpStreamSocket::maxStallUs = 8000000;

TcpStreamSocket::TcpStreamSocket(UsageEnvironment &env, int socketNum) : fEnv(env), fSocketNum(socketNum)
{
    // A fixed kernel buffer: enough for several frames in flight, while a client
    // that stops reading shows as a stuck queue within seconds, not after the
    // kernel has grown its buffer to megabytes.
    int size = kKernelSendBuffer;
    setsockopt(fSocketNum, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    // With no read handler and nothing queued the mask is 0, so the socket is not registered yet.
    updateHandling();
}

TcpStreamSocket::~TcpStreamSocket()
{
    // Cancelled first so a pending failure task cannot run with this object as its data once it is
    // gone.
    fEnv.taskScheduler().unscheduleDelayedTask(fFailureTask);
    fEnv.taskScheduler().disableBackgroundHandling(fSocketNum);
    ::close(fSocketNum);
}

void TcpStreamSocket::setReadHandler(ReadHandler *handler, void *clientData)
{
    fReadHandler = handler;
    fReadClientData = clientData;
    updateHandling();
}

void TcpStreamSocket::setFailureHandler(FailureHandler *handler, void *clientData)
{
    fFailureHandler = handler;
    fFailureClientData = clientData;
}

void TcpStreamSocket::updateHandling()
{
    int mask = (fReadHandler ? SOCKET_READABLE : 0) | (fWantWritable ? SOCKET_WRITABLE : 0);
    // A failed socket never asks for writable, but keeps its read handler so the owner still sees
    // input and the close.
    if (fFailed)
        mask &= ~SOCKET_WRITABLE;
    fEnv.taskScheduler().setBackgroundHandling(fSocketNum, mask, ioHandler, this);
}

void TcpStreamSocket::ioHandler(void *clientData, int mask)
{
    auto *self = static_cast<TcpStreamSocket *>(clientData);
    // Queued output is flushed before input is handled.
    if (mask & SOCKET_WRITABLE)
        self->flush();
    // The read handler may delete us: it goes last.
    if ((mask & (SOCKET_READABLE | SOCKET_EXCEPTION)) && self->fReadHandler)
        self->fReadHandler(self->fReadClientData);
}

bool TcpStreamSocket::sendData(const void *data, size_t size)
{
    struct iovec iov = {const_cast<void *>(data), size};
    return sendv(&iov, nullptr, 1);
}

bool TcpStreamSocket::sendInterleaved(unsigned char channel, const unsigned char *packet, unsigned size)
{
    // The length field is 16 bits.
    if (size > 0xFFFF)
        return false;
    // Example: a 1500-byte packet gets the length bytes 0x05 and 0xDC.
    unsigned char head[4] = {'$', channel, (unsigned char)(size >> 8), (unsigned char)size};
    struct iovec iov[2] = {{head, 4}, {const_cast<unsigned char *>(packet), size}};
    // Cleared so the log shows 0 when sendv refused because the socket had already failed, rather
    // than a stale errno.
    errno = 0;
    bool ok = sendv(iov, nullptr, 2);
    if (!ok)
        tk_live_fprintf(stderr, "sendRTPorRTCPPacketOverTCP: failed! (errno %d)\n", errno);
    return ok;
}

bool TcpStreamSocket::sendv(const struct iovec *iov, const RtpChunkRef *const *owners, size_t count)
{
    // After a failure every send is refused.
    if (fFailed)
        return false;
    int64_t now = tk_live_now_us();
    size_t total = 0;
    for (size_t i = 0; i < count; i++)
        total += iov[i].iov_len;
    size_t done = 0, offset = 0; // pieces wholly sent, bytes of the next one sent
    // Only an empty queue allows a direct send; otherwise the new bytes must wait behind what is
    // queued.
    if (queuedBytes() == 0) {
        // Nothing waiting: hand everything to the kernel at once (in batches of
        // the most a single call takes).
        while (done < count) {
            // sendmsg takes at most IOV_MAX pieces, so larger counts go in batches.
            size_t batch = std::min(count - done, (size_t)IOV_MAX);
            struct msghdr msg = {};
            msg.msg_iov = const_cast<struct iovec *>(iov + done);
            msg.msg_iovlen = batch;
            // A client that is gone must not raise SIGPIPE in the process.
            ssize_t n = sendmsg(fSocketNum, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0) {
                if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                    int err = errno; // the caller reports it; logging may change errno
                    tk_live_fprintf(stderr, "sendDataOverTCP: send() call failed socket is now unusable\n");
                    fail("send failed");
                    errno = err;
                    return false;
                }
                // A full kernel buffer counts as nothing sent, so everything from the current
                // piece on is queued.
                n = 0;
            }
            size_t left = (size_t)n, end = done + batch;
            // Walks the sent byte count over the pieces: with pieces of 4 and 1400 bytes and n =
            // 1000, the first is wholly sent and 996 bytes of the second, so done becomes 1 and
            // offset 996.
            while (done < end && left >= iov[done].iov_len)
                left -= iov[done++].iov_len;
            // A short send ends the batches; what remains goes to the queue.
            if (done < end) {
                offset = left;
                break;
            }
        }
        if (done == count)
            return true;
        // The stall clock starts when the queue goes from empty to not empty.
        fLastProgressUs = now;
    } else if (now - fLastProgressUs > maxStallUs || queuedBytes() + total > maxQueuedBytes) {
        // Either bound cuts the client off: the queue has not moved for longer than maxStallUs, or
        // this send would take it past maxQueuedBytes, e.g. 3.9 MiB waiting plus a 200 KiB send
        // against 4 MiB. Nothing of this send is queued.
        tk_live_fprintf(stderr, "sendDataOverTCP: client not reading (%zu bytes waiting for %lld ms); closing socket %d\n",
                        queuedBytes(), (long long)((now - fLastProgressUs) / 1000), fSocketNum);
        fail("client not reading");
        // errno is set to EAGAIN for the caller to report.
        errno = EAGAIN;
        return false;
    }
    // Keep the unsent rest in order behind what is already waiting.
    queueRest(iov, owners, count, done, offset);
    // Writable interest is turned on once per non-empty queue; flush turns it off when the queue
    // empties.
    if (!fWantWritable) {
        fWantWritable = true;
        updateHandling();
    }
    return true;
}

void TcpStreamSocket::queueRest(const struct iovec *iov, const RtpChunkRef *const *owners, size_t count, size_t first,
                                size_t offset)
{
    // The pieces that have no owner (headers, replies) are copied into one buffer.
    size_t copied = 0;
    for (size_t i = first; i < count; i++)
        if (!owners || !owners[i])
            copied += iov[i].iov_len - (i == first ? offset : 0);
    std::shared_ptr<std::vector<unsigned char>> own;
    if (copied) {
        own = std::make_shared<std::vector<unsigned char>>();
        own->reserve(copied); // no reallocation below: segments point into it
    }
    for (size_t i = first; i < count; i++) {
        size_t skip = i == first ? offset : 0;
        const unsigned char *data = (const unsigned char *)iov[i].iov_base + skip;
        size_t size = iov[i].iov_len - skip;
        if (size == 0)
            continue;
        if (owners && owners[i]) {
            // An owned piece's keep shares ownership of its chunk, so the bytes stay valid while
            // queued without a copy.
            fOut.push_back(Segment{*owners[i], data, size});
        } else {
            // Copied pieces share one buffer, and each segment points at its slice.
            size_t at = own->size();
            own->insert(own->end(), data, data + size);
            fOut.push_back(Segment{own, own->data() + at, size});
        }
        // fQueuedBytes counts unsent bytes only, which sendv checks against maxQueuedBytes.
        fQueuedBytes += size;
    }
}

void TcpStreamSocket::flush()
{
    struct iovec iov[IOV_MAX];
    while (!fOut.empty() && !fFailed) {
        size_t n = 0;
        // Up to IOV_MAX queued segments go out in one call.
        for (auto it = fOut.begin(); it != fOut.end() && n < (size_t)IOV_MAX; ++it, ++n)
            iov[n] = {const_cast<unsigned char *>(it->data), it->size};
        struct msghdr msg = {};
        msg.msg_iov = iov;
        msg.msg_iovlen = n;
        ssize_t sent = sendmsg(fSocketNum, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                return;
            tk_live_fprintf(stderr, "sendDataOverTCP: send() call failed socket is now unusable\n");
            fail("send failed");
            return;
        }
        fQueuedBytes -= (size_t)sent;
        size_t left = (size_t)sent;
        // Fully sent segments leave the queue and a partly sent front one is trimmed: a 100-byte
        // front with 60 sent keeps 40 bytes, starting 60 in.
        while (left > 0 && left >= fOut.front().size) {
            left -= fOut.front().size;
            fOut.pop_front();
        }
        if (left > 0) {
            fOut.front().data += left;
            fOut.front().size -= left;
        }
        // Any accepted bytes reset the stall clock.
        fLastProgressUs = tk_live_now_us();
    }
    // Reached with the queue empty or after a failure, so writable interest is dropped.
    if (fWantWritable) {
        fWantWritable = false;
        updateHandling();
    }
}

void TcpStreamSocket::fail(const char *why)
{
    // Repeated calls do nothing, so the owner is told once.
    if (fFailed)
        return;
    fFailed = true;
    tk_live_fprintf(stderr, "TcpStreamSocket: socket %d given up (%s)\n", fSocketNum, why);
    fOut.clear();
    fQueuedBytes = 0;
    fWantWritable = false;
    updateHandling();
    // Delay 0 tells the owner from a scheduled task rather than from inside the call that failed;
    // the token lets the destructor cancel it.
    fFailureTask = fEnv.taskScheduler().scheduleDelayedTask(0, failureTask, this);
}

void TcpStreamSocket::failureTask(void *clientData)
{
    auto *self = static_cast<TcpStreamSocket *>(clientData);
    // The task has run, so its token is cleared before the handler, which may delete this socket.
    self->fFailureTask = nullptr;
    if (self->fFailureHandler)
        self->fFailureHandler(self->fFailureClientData);
}

void TcpStreamSocket::setChannelHandler(unsigned char channel, ChannelHandler *handler, void *clientData)
{
    // A later handler on the same channel replaces the earlier one.
    fChannels[channel] = Channel{handler, clientData};
}

void TcpStreamSocket::clearChannelHandler(unsigned char channel, void *clientData)
{
    auto it = fChannels.find(channel);
    // Only the handler registered with this clientData is removed, so one stream cannot clear a
    // channel another has since taken.
    if (it != fChannels.end() && it->second.clientData == clientData)
        fChannels.erase(it);
}

void TcpStreamSocket::deliverChannelData(unsigned char channel, const unsigned char *data, unsigned size)
{
    auto it = fChannels.find(channel);
    // Frames on a channel with no handler are dropped.
    if (it != fChannels.end())
        it->second.handler(it->second.clientData, data, size);
}

} // namespace tkrtsp
