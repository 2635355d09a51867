// What the video and audio sources share: injection into their PacketQueue, the
// packet being delivered, durations and presentation times, and the polling
// delivery task.
#include "tk_rtsp_stream_source.h"

#include "tk_live_clock.h"
#include "tk_log.h"
#include "tk_packet_queue.h"
#include "tk_rtsp_send_rate.h"

extern "C" {
#include <libavcodec/packet.h>
}

using namespace tkrtsp;

namespace {

const int kQueuePackets = 150;
const int64_t kMaxDurationUs = 1999999;

int64_t now_ms(void)
{
    return tk_live_now_us() / 1000;
}

struct timeval timeval_of(int64_t us)
{
    struct timeval tv;
    tv.tv_sec = (time_t)(us / 1000000);
    tv.tv_usec = (suseconds_t)(us % 1000000);
    // Division truncates toward zero, so a negative time gives a negative remainder. Borrowing one
    // second keeps tv_usec in 0..999999: -1500000 us becomes -2 s plus 500000 us.
    if (tv.tv_usec < 0) {
        tv.tv_sec--;
        tv.tv_usec += 1000000;
    }
    return tv;
}

} // namespace

PacketStreamSource::PacketStreamSource(UsageEnvironment &env, int streamId, int queueMode, int64_t defaultDurationUs)
    : FramedSource(env), fStreamId(streamId), fDefaultDurationUs(defaultDurationUs),
      fQueue(new PacketQueue(kQueuePackets, 1, queueMode))
{
    fQueue->start();
}

PacketStreamSource::~PacketStreamSource()
{
    releasePacket();
    fQueue->stop();
    delete fQueue;
}

int PacketStreamSource::queuedPackets() const
{
    return fQueue->nb_packets();
}

int PacketStreamSource::queuedBytes() const
{
    return fQueue->size();
}

AVPacket *PacketStreamSource::newReference(const AVPacket *pkt)
{
    AVPacket *ref = av_packet_alloc();
    if (!ref || av_packet_ref(ref, pkt) < 0) {
        av_packet_free(&ref);
        return nullptr;
    }
    // exchange stores this dts for the next call. With dts 40000 after 0 the duration is 40000 us;
    // the first packet sees -1 and takes the default.
    int64_t last = fLastDts.exchange(pkt->dts);
    int64_t step = pkt->dts - last;
    ref->duration = last >= 0 && step >= 0 && step <= kMaxDurationUs ? step : fDefaultDurationUs;
    return ref;
}

int PacketStreamSource::enqueue(AVPacket *ref, const char *failText)
{
    long long dts = ref->dts, pts = ref->pts;
    int ret = fQueue->put(ref, 0);
    if (ret != 0)
        tk_log_error(failText, dts, pts);
    av_packet_free(&ref); // the queue moved the reference out (or released it)
    return ret;
}

bool PacketStreamSource::takePacket(bool adjustRate)
{
    AVPacket *pkt = av_packet_alloc();
    if (!pkt)
        return false;
    int got = fQueue->get(pkt, 0, nullptr);
    if (got != 1 || fQueue->is_flush_packet(pkt)) {
        if (got == 1)
            *pkt = AVPacket{}; // the marker owns nothing
        av_packet_free(&pkt);
        // An empty queue puts the shared factor back to 1.0; a flush marker leaves it unchanged.
        if (adjustRate && got != 1)
            tk_rtsp_set_send_rate(1.0);
        return false;
    }
    if (adjustRate)
        tk_rtsp_set_send_rate(tk_rtsp_send_rate_for_backlog(fQueue->nb_packets()));
    releasePacket();
    fPacket = pkt;
    fOffset = 0;
    fPacketDurationUs = pkt->duration;
    // Kept in ms for retryLater, which waits until this long after the last delivery.
    fFrameDurationMs = pkt->duration / 1000;
    return true;
}

void PacketStreamSource::releasePacket()
{
    av_packet_free(&fPacket);
    fOffset = -1;
}

void PacketStreamSource::flushQueue()
{
    releasePacket();
    fQueue->flush();
}

void PacketStreamSource::restartClock()
{
    tk_live_gettimeofday(&fNextPresentation);
    fLastDeliveryMs = now_ms();
}

void PacketStreamSource::completeDelivery(int64_t durationUs)
{
    if (isPlayback()) {
        fPresentationTime = timeval_of(fPacket->dts);
    } else {
        // Live streams step the presentation clock by the delivered duration from where
        // restartClock set it; the packet's own times are not used.
        fNextPresentation = timeval_of(tk_live_timeval_us(fNextPresentation) + durationUs);
        fPresentationTime = fNextPresentation;
    }
    // The duration handed to the library is shortened by the shared factor: 40000 us at 2.0
    // becomes 20000 us.
    fDurationInMicroseconds = (unsigned)((double)durationUs / tk_rtsp_send_rate());
    fLastDeliveryMs = now_ms();
    FramedSource::afterGetting(this);
}

void PacketStreamSource::retryLater(int64_t idleMs)
{
    fFrameSize = 0;
    // With the last delivery at 1000 ms, 40 ms frames and now at 1025 ms, wait is 15 ms. Values
    // outside 1..99 fall back to idleMs.
    int64_t wait = fLastDeliveryMs + fFrameDurationMs - now_ms();
    if (wait < 1 || wait > 99)
        wait = idleMs;
    // Cancelling any pending task first keeps at most one poll scheduled for this source.
    envir().taskScheduler().unscheduleDelayedTask(nextTask());
    nextTask() = envir().taskScheduler().scheduleDelayedTask(wait * 1000, incomingDataHandler, this);
}

void PacketStreamSource::incomingDataHandler(void *clientData)
{
    auto *self = static_cast<PacketStreamSource *>(clientData);
    // The task has fired, so its token is cleared before doGetNextFrame may schedule another.
    // Delivery runs only while a request is still open.
    self->nextTask() = nullptr;
    if (self->isCurrentlyAwaitingData())
        self->doGetNextFrame();
}

void PacketStreamSource::doStopGettingFrames()
{
    envir().taskScheduler().unscheduleDelayedTask(nextTask());
}
