// The audio source: 16 kHz A-law packets from the audio encoder, converted to
// 8 kHz A-law or mu-law straight into the library's buffer.
#include "tk_rtsp_stream_source.h"

#include "tk_audio_convert.h"
#include "tk_log.h"

extern "C" {
#include <libavcodec/packet.h>
}

using namespace tkrtsp;

namespace {

const int64_t kDefaultAudioDurationUs = 60000;
const int64_t kIdleAudioMs = 2;

} // namespace

AudioStreamSource::AudioStreamSource(UsageEnvironment &env, const rtsp_audio_format &in,
                                     const rtsp_audio_format &out)
    : PacketStreamSource(env, in.streamid, 0, kDefaultAudioDurationUs), fIn(in), fOut(out)
{
}

int AudioStreamSource::injectAudioEs(const AVPacket *pkt)
{
    AVPacket *ref = newReference(pkt);
    if (!ref)
        return -1;
    return enqueue(ref, "AudioStreamSource injectAudioEs dts=%lld pts=%lld failed");
}

void AudioStreamSource::doGetNextFrame()
{
    for (;;) {
        if (!fPacket || fOffset >= fPacket->size) {
            if (!takePacket(false)) {
                retryLater(kIdleAudioMs);
                return;
            }
        }
        int64_t rest = fPacket->size - fOffset;
        if (rest <= (int64_t)fMaxSize) {
            int outLen = (int)fMaxSize;
            int ret = tk_audio_convert(fOut.payload_type != 0, fPacket->data + fOffset, (int)rest, fTo, &outLen);
            fOffset = fPacket->size;
            if (ret != 0 || outLen <= 0)
                continue;
            fFrameSize = (unsigned)outLen;
            completeDelivery(fPacketDurationUs);
            return;
        }
        tk_log_error("audio pktQueueGet error pi_size=%d\n", (int)rest);
        releasePacket();
    }
}

void AudioStreamSource::onStart()
{
    tk_log_info("AudioStreamSource onStart");
    restartClock();
    flushQueue();
}
