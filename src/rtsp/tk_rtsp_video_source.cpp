// The video source: key-frame wait after a client's start, parameter sets kept
// from key frames, and delivery of one NAL unit at a time.
#include "tk_rtsp_stream_source.h"

#include "h264or5_nal.h"
#include "tk_live_clock.h"
#include "tk_log.h"
#include "tk_rtsp_nal.h"
#include "tk_rtsp_send_rate.h"
#include "tk_syslog.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/packet.h>
}

using namespace tkrtsp;

namespace {

const int64_t kDefaultVideoDurationUs = 50000;
const int64_t kIdleVideoMs = 5;

// Parameter-set slot (0 VPS, 1 SPS, 2 PPS) of a unit, or -1.
int parameter_set_slot(int codec, uint8_t header)
{
    // The parameter-set slot is used as an index into fSets by saveParameterSets, but only after
    // its negative check. Only the unit's first header byte is passed to nalUnitType.
    return (int)parameterSetKind(codec, nalUnitType(codec, &header));
}

} // namespace

VideoStreamSource::VideoStreamSource(UsageEnvironment &env, const rtsp_video_info &info)
    : PacketStreamSource(env, info.streamid, 1, kDefaultVideoDurationUs), fInfo(info)
{
}

int VideoStreamSource::injectVideoEs(const AVPacket *pkt)
{
    // The key flag decides two things: whether a packet may end the key-frame wait, and whether
    // its parameter sets are saved.
    bool key = pkt->flags & AV_PKT_FLAG_KEY;
    std::lock_guard<std::mutex> lock(fInjectMutex);
    // After a first client's start, every non-key packet is refused with -1. The first key packet
    // clears the wait and is queued like any other.
    if (fWaitKeyFrame) {
        if (!key) {
            tk_log_debug("VideoStreamSource drop until i frame\n");
            return -1;
        }
        fWaitKeyFrame = false;
    }
    AVPacket *ref = newReference(pkt);
    if (!ref)
        return -1;
    // Parameter sets are refreshed only from key packets, so sdpLines and a new H.265 sink see the
    // sets of the latest key frame.
    if (key)
        saveParameterSets(pkt->data, pkt->size);
    // Past 150 queued packets with a client watching, the overflow is only logged. The packet is
    // still queued below.
    if (fClientCount.load() > 0 && queuedPackets() >= 150) {
        tk_syslog(0, "rtsp:video[%d] buffer overflow [%d]\n", streamId(), queuedPackets());
        tk_log_error("rtsp:video[%d] buffer overflow [%d]\n", streamId(), queuedPackets());
    }
    int ret = enqueue(ref, "videoStreamSource injectVideoEs dts=%lld pts=%lld failed");
    // The queue's totals are logged once per key packet. Width 1920 or more selects the first
    // label.
    if (key)
        tk_log_info(fInfo.width >= 1920 ? "total mainrtsp  pktQueueGetNbSizes %d %d"
                                        : "total subrtsp   pktQueueGetNbSizes %d %d",
                    queuedBytes(), queuedPackets());
    return ret;
}

void VideoStreamSource::saveParameterSets(const uint8_t *data, int64_t size)
{
    int64_t offset = 0, nal, len, next;
    // fSetsMutex is separate from fInjectMutex. Readers of the sets lock only this one.
    std::lock_guard<std::mutex> lock(fSetsMutex);
    // Each pass moves to the next unit, so a key packet carrying SPS and PPS updates both slots.
    while (tk_next_nal_unit(data, size, offset, &nal, &len, &next)) {
        offset = next;
        if (len < 1)
            continue;
        int slot = parameter_set_slot(fInfo.codec, data[nal]);
        if (slot < 0)
            continue;
        if (len > kParameterSetMax) {
            // Refused rather than cut: a shortened set would describe another stream.
            tk_log_error("rtsp:video[%d] parameter set of %lld bytes refused", streamId(), (long long)len);
            continue;
        }
        // The slot is overwritten by the newest set of its kind. A key packet without a VPS leaves
        // the stored VPS as it was.
        memcpy(fSets[slot], data + nal, (size_t)len);
        fSetLength[slot] = (int)len;
    }
}

void VideoStreamSource::parameterSets(std::string &vps, std::string &sps, std::string &pps) const
{
    std::lock_guard<std::mutex> lock(fSetsMutex);
    std::string *out[3] = {&vps, &sps, &pps};
    // Each string gets exactly fSetLength[i] bytes of the stored unit, starting at its header
    // byte.
    for (int i = 0; i < 3; i++)
        out[i]->assign((const char *)fSets[i], (size_t)fSetLength[i]);
}

// This returns true for a non-slice unit whose header byte was already delivered from the current
// packet. fHeaderCount is reset per packet in doGetNextFrame. Once kHeaderBytesMax distinct bytes
// are recorded, new ones are no longer remembered, so their repeats go out.
bool VideoStreamSource::headerDelivered(uint8_t header)
{
    // Slices of one picture share their header byte and must all go out; only a
    // repeated parameter set, SEI or delimiter is skipped.
    if (isVCL(fInfo.codec, nalUnitType(fInfo.codec, &header)))
        return false;
    if (std::find(fHeaders, fHeaders + fHeaderCount, header) != fHeaders + fHeaderCount)
        return true;
    if (fHeaderCount < kHeaderBytesMax)
        fHeaders[fHeaderCount++] = header;
    return false;
}

// This gives the offset of the packet's last slice unit. With no slice it stays 0, so every unit
// of that packet counts as ending the picture.
int64_t VideoStreamSource::lastSliceStart(const uint8_t *data, int64_t size) const
{
    int64_t offset = 0, nal, len, next, last = 0;
    while (tk_next_nal_unit(data, size, offset, &nal, &len, &next)) {
        offset = next;
        if (len >= 1 && isVCL(fInfo.codec, nalUnitType(fInfo.codec, data + nal)))
            last = nal;
    }
    return last;
}

void VideoStreamSource::dropRestOfPacket()
{
    // Moving the offset to the end makes the next loop pass take a new packet.
    fOffset = fPacket->size;
}

void VideoStreamSource::doGetNextFrame()
{
    for (;;) {
        // A new packet starts with an empty header list. Its last slice is also located before any
        // unit is delivered.
        if (!fPacket || fOffset >= fPacket->size) {
            if (!takePacket(true)) {
                // With nothing queued, this returns without delivering and tries again after
                // kIdleVideoMs (5 ms).
                retryLater(kIdleVideoMs);
                return;
            }
            fHeaderCount = 0;
            fLastSliceStart = lastSliceStart(fPacket->data, fPacket->size);
        }
        const uint8_t *data = fPacket->data;
        int64_t nal, len, next;
        // If no further unit is found from fOffset, the rest of the packet is discarded and the
        // loop moves on.
        if (!tk_next_nal_unit(data, fPacket->size, fOffset, &nal, &len, &next)) {
            tk_log_error("can not find start code\n");
            tk_syslog(0, "rtsp:can not find start code data invalid\n");
            dropRestOfPacket();
            continue;
        }
        fOffset = next;
        // Empty units and repeated non-slice units are skipped without a delivery. The loop
        // continues within the same packet.
        if (len < 1 || headerDelivered(data[nal]))
            continue;
        // A unit larger than the sink's buffer is not cut. The rest of its packet is dropped.
        if (len > fMaxSize) {
            tk_log_error("video pktQueueGet error pi_size=%d fMaxSize=%d\n", (int)len, (int)fMaxSize);
            tk_syslog(0, "rtsp:video buffer size=%d >fMaxSize=%d\n", (int)len, (int)fMaxSize);
            dropRestOfPacket();
            continue;
        }
        memcpy(fTo, data + nal, (size_t)len);
        fFrameSize = (unsigned)len;
        // A packet is one picture: its last slice ends it.
        fEndsPicture = nal >= fLastSliceStart;
        // Only the first unit delivered from a packet carries its duration. For example, a packet
        // holding SPS, PPS and a slice gives the SPS the full duration and the other two 0.
        int64_t duration = fPacketDurationUs;
        fPacketDurationUs = 0; // later units of this packet take no time
        completeDelivery(duration);
        return;
    }
}

void VideoStreamSource::onStart(unsigned clientId)
{
    tk_log_info("VideoStreamSource onStart");
    if (fClients.empty()) {
        // The stream starts afresh: nothing queued while nobody watched may go
        // out; it starts at the next key frame. A later client joins the running
        // stream instead (its sink holds it back until a key picture), so the
        // clients already watching lose nothing.
        restartClock();
        {
            // The flag and the flush happen under the inject lock. This way injectVideoEs cannot
            // queue a packet between them.
            std::lock_guard<std::mutex> lock(fInjectMutex);
            fWaitKeyFrame = true;
            flushQueue();
        }
        tk_rtsp_set_send_rate(1.0);
    }
    if (fCallbacks.start)
        fCallbacks.start(fCallbacks.arg, clientId);
    // A client already listed is not added twice. Its callback still runs.
    if (std::find(fClients.begin(), fClients.end(), clientId) == fClients.end())
        fClients.push_back(clientId);
    // fClientCount mirrors the list size for injectVideoEs, which reads it with load() under a
    // different lock.
    fClientCount = (int)fClients.size();
    for (unsigned id : fClients)
        tk_log_info("iter=%u\n", id);
    tk_log_info("VideoStreamSource onStart\n");
}

void VideoStreamSource::onStop(unsigned clientId)
{
    tk_log_info("VideoStreamSource onStop\n");
    if (fCallbacks.stop)
        fCallbacks.stop(fCallbacks.arg, clientId);
    // Every entry with this id is removed. An unknown id leaves the list unchanged.
    fClients.erase(std::remove(fClients.begin(), fClients.end(), clientId), fClients.end());
    fClientCount = (int)fClients.size();
    for (unsigned id : fClients)
        tk_log_info("iter=%u\n", id);
}

void VideoStreamSource::onPause(unsigned clientId)
{
    tk_log_info("VideoStreamSource onPause\n");
    if (fCallbacks.pause)
        fCallbacks.pause(fCallbacks.arg, clientId);
}

void VideoStreamSource::onSeek(unsigned clientId, int64_t positionMs)
{
    tk_log_info("VideoStreamSource onSeek ts=%lld\n", (long long)positionMs);
    if (fCallbacks.seek)
        fCallbacks.seek(fCallbacks.arg, clientId, positionMs);
}

void VideoStreamSource::onSendError(unsigned clientId)
{
    tk_log_error("onSendError clientid=%d\n", (int)clientId);
    if (fCallbacks.send_error)
        fCallbacks.send_error(fCallbacks.arg, clientId);
}
