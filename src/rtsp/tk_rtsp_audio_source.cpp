// The audio source: 16 kHz A-law packets from the audio encoder, converted to
// 8 kHz A-law or mu-law straight into the library's buffer.
#include "tk_rtsp_stream_source.h"

#include "tk_api_dispatch.h"
#include "tk_audio_convert.h"
#include "tk_codec.h"
#include "tk_g711.h"
#include "tk_log.h"

extern "C" {
#include <libavcodec/packet.h>
}

using namespace tkrtsp;

namespace {

// Used as the default duration given to the base class: 60 ms per packet.
const int64_t kDefaultAudioDurationUs = 60000;
// The delay before the next attempt to read when the queue is empty.
const int64_t kIdleAudioMs = 2;

// The converter takes A-law. A channel set to mu-law or PCM (the dispatch marks
// its packets so) is turned into A-law first rather than misread as A-law.
const uint8_t *as_alaw(const AVPacket *pkt, int64_t offset, int &count, std::vector<uint8_t> &scratch)
{
    const uint8_t *in = pkt->data + offset;
    // A packet without the audio flag is taken as A-law and returned in place, without copying.
    if (!(pkt->flags & TK_PKT_FLAG_AUDIO))
        return in;
    int codec = tk_api_packet_get_codec(pkt);
    if (codec == TK_HDI_CODEC_G711U) {
        scratch.resize((size_t)count);
        for (int i = 0; i < count; i++)
            scratch[i] = tk_g711_alaw_encode(tk_g711_ulaw_expand(in[i]));
        return scratch.data();
    }
    if (codec == TK_HDI_CODEC_PCM) {
        // PCM input is read as 16-bit little-endian samples, so the count halves. For example, 320
        // bytes become 160 A-law bytes in scratch.
        count /= 2;
        scratch.resize((size_t)count);
        for (int i = 0; i < count; i++)
            scratch[i] = tk_g711_alaw_encode((int16_t)(in[2 * i] | (in[2 * i + 1] << 8)));
        return scratch.data();
    }
    return in;
}

} // namespace

AudioStreamSource::AudioStreamSource(UsageEnvironment &env, const rtsp_audio_format &in,
                                     const rtsp_audio_format &out)
    : PacketStreamSource(env, in.streamid, 0, kDefaultAudioDurationUs), fIn(in), fOut(out)
{
}

int AudioStreamSource::injectAudioEs(const AVPacket *pkt)
{
    // The queue keeps its own reference, so the caller may free its packet after this call. The
    // result is -1 when no reference can be made.
    AVPacket *ref = newReference(pkt);
    if (!ref)
        return -1;
    return enqueue(ref, "AudioStreamSource injectAudioEs dts=%lld pts=%lld failed");
}

void AudioStreamSource::doGetNextFrame()
{
    for (;;) {
        if (!fPacket || fOffset >= fPacket->size) {
            // Runs when no packet is held or the held one is used up. If takePacket finds nothing,
            // a retry is scheduled 2 ms later and no frame is delivered this time.
            if (!takePacket(false)) {
                retryLater(kIdleAudioMs);
                return;
            }
        }
        int64_t rest = fPacket->size - fOffset;
        // The whole rest of the packet must fit the sink's buffer. For example, 320 bytes with
        // fMaxSize 1000 are converted in one pass.
        if (rest <= (int64_t)fMaxSize) {
            int outLen = (int)fMaxSize;
            int count = (int)rest;
            const uint8_t *alaw = as_alaw(fPacket, fOffset, count, fScratch);
            // Any nonzero output payload type gives A-law, and 0 gives mu-law. outLen enters as
            // the buffer size and returns as the number of bytes written.
            int ret = tk_audio_convert(fOut.payload_type != 0, alaw, count, fTo, &outLen);
            // The packet counts as used even when conversion fails. continue then moves on to the
            // next packet, so one bad packet cannot stall the stream.
            fOffset = fPacket->size;
            if (ret != 0 || outLen <= 0)
                continue;
            fFrameSize = (unsigned)outLen;
            completeDelivery(fPacketDurationUs);
            return;
        }
        // A packet larger than fMaxSize is dropped whole, with an error, and the loop takes the
        // next one.
        tk_log_error("audio pktQueueGet error pi_size=%d\n", (int)rest);
        releasePacket();
    }
}

void AudioStreamSource::onStart()
{
    tk_log_info("AudioStreamSource onStart");
    // Restarts the timing and discards queued packets, so a new stream begins with fresh audio
    // instead of a backlog.
    restartClock();
    flushQueue();
}
