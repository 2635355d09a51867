#include "tcp_stream_socket.h"

#include "tk_live_clock.h"
#include "tk_live_log.h"

#include <cerrno>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace tkrtsp {

size_t TcpStreamSocket::maxQueuedBytes = 4 * 1024 * 1024;
int64_t TcpStreamSocket::maxStallUs = 8000000;

TcpStreamSocket::TcpStreamSocket(UsageEnvironment &env, int socketNum) : fEnv(env), fSocketNum(socketNum)
{
    // A fixed kernel buffer: enough for several frames in flight, while a client
    // that stops reading shows as a stuck queue within seconds, not after the
    // kernel has grown its buffer to megabytes.
    int size = kKernelSendBuffer;
    setsockopt(fSocketNum, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    updateHandling();
}

TcpStreamSocket::~TcpStreamSocket()
{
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
    if (fFailed)
        mask &= ~SOCKET_WRITABLE;
    fEnv.taskScheduler().setBackgroundHandling(fSocketNum, mask, ioHandler, this);
}

void TcpStreamSocket::ioHandler(void *clientData, int mask)
{
    auto *self = static_cast<TcpStreamSocket *>(clientData);
    if (mask & SOCKET_WRITABLE)
        self->flush();
    // The read handler may delete us: it goes last.
    if ((mask & (SOCKET_READABLE | SOCKET_EXCEPTION)) && self->fReadHandler)
        self->fReadHandler(self->fReadClientData);
}

bool TcpStreamSocket::sendData(const void *data, size_t size)
{
    return send2(static_cast<const unsigned char *>(data), size, nullptr, 0);
}

bool TcpStreamSocket::sendInterleaved(unsigned char channel, const unsigned char *packet, unsigned size)
{
    if (size > 0xFFFF)
        return false;
    unsigned char head[4] = {'$', channel, (unsigned char)(size >> 8), (unsigned char)size};
    errno = 0;
    bool ok = send2(head, 4, packet, size);
    if (!ok)
        tk_live_fprintf(stderr, "sendRTPorRTCPPacketOverTCP: failed! (errno %d)\n", errno);
    return ok;
}

bool TcpStreamSocket::send2(const unsigned char *a, size_t aSize, const unsigned char *b, size_t bSize)
{
    if (fFailed)
        return false;
    int64_t now = tk_live_now_us();
    size_t total = aSize + bSize;
    size_t sent = 0;
    if (queuedBytes() == 0) {
        // Nothing waiting: try to hand the whole frame to the kernel at once.
        struct iovec iov[2] = {{const_cast<unsigned char *>(a), aSize}, {const_cast<unsigned char *>(b), bSize}};
        struct msghdr msg = {};
        msg.msg_iov = iov;
        msg.msg_iovlen = bSize ? 2 : 1;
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
            n = 0;
        }
        sent = (size_t)n;
        if (sent == total)
            return true;
        fLastProgressUs = now;
    } else if (now - fLastProgressUs > maxStallUs || queuedBytes() + total > maxQueuedBytes) {
        tk_live_fprintf(stderr, "sendDataOverTCP: client not reading (%zu bytes waiting for %lld ms); closing socket %d\n",
                        queuedBytes(), (long long)((now - fLastProgressUs) / 1000), fSocketNum);
        fail("client not reading");
        errno = EAGAIN;
        return false;
    }
    // Keep the unsent rest in order behind what is already waiting.
    if (sent < aSize) {
        fOut.append((const char *)a + sent, aSize - sent);
        if (bSize)
            fOut.append((const char *)b, bSize);
    } else {
        fOut.append((const char *)b + (sent - aSize), bSize - (sent - aSize));
    }
    if (!fWantWritable) {
        fWantWritable = true;
        updateHandling();
    }
    return true;
}

void TcpStreamSocket::flush()
{
    while (queuedBytes() > 0 && !fFailed) {
        ssize_t n = ::send(fSocketNum, fOut.data() + fOutHead, queuedBytes(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                if (fOutHead > 65536 && fOutHead > fOut.size() / 2) {
                    fOut.erase(0, fOutHead);
                    fOutHead = 0;
                }
                return;
            }
            tk_live_fprintf(stderr, "sendDataOverTCP: send() call failed socket is now unusable\n");
            fail("send failed");
            return;
        }
        fOutHead += (size_t)n;
        fLastProgressUs = tk_live_now_us();
    }
    fOut.clear();
    fOutHead = 0;
    if (fWantWritable) {
        fWantWritable = false;
        updateHandling();
    }
}

void TcpStreamSocket::fail(const char *why)
{
    if (fFailed)
        return;
    fFailed = true;
    tk_live_fprintf(stderr, "TcpStreamSocket: socket %d given up (%s)\n", fSocketNum, why);
    fOut.clear();
    fOutHead = 0;
    fWantWritable = false;
    updateHandling();
    fFailureTask = fEnv.taskScheduler().scheduleDelayedTask(0, failureTask, this);
}

void TcpStreamSocket::failureTask(void *clientData)
{
    auto *self = static_cast<TcpStreamSocket *>(clientData);
    self->fFailureTask = nullptr;
    if (self->fFailureHandler)
        self->fFailureHandler(self->fFailureClientData);
}

void TcpStreamSocket::setChannelHandler(unsigned char channel, ChannelHandler *handler, void *clientData)
{
    fChannels[channel] = Channel{handler, clientData};
}

void TcpStreamSocket::clearChannelHandler(unsigned char channel, void *clientData)
{
    auto it = fChannels.find(channel);
    if (it != fChannels.end() && it->second.clientData == clientData)
        fChannels.erase(it);
}

void TcpStreamSocket::deliverChannelData(unsigned char channel, const unsigned char *data, unsigned size)
{
    auto it = fChannels.find(channel);
    if (it != fChannels.end())
        it->second.handler(it->second.clientData, data, size);
}

} // namespace tkrtsp
