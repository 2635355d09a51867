// 16 kHz A-law to 8 kHz A-law or mu-law for the RTSP server: expand, resample with
// FFmpeg's libswresample, encode again. One converter serves the process; it is
// made on first use and its two buffers hold 1024 samples each, so longer input
// is taken in pieces and the output never runs past the caller's capacity.
#include "tk_audio_convert.h"
#include "tk_g711.h"
#include "tk_log.h"

#include <mutex>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace {

const int kBufferSamples = 1024;

struct Converter {
    std::mutex mu;
    SwrContext *swr = nullptr;
    int16_t in[kBufferSamples];
    int16_t out[kBufferSamples];
};

Converter &converter()
{
    static Converter c;
    return c;
}

// Mono, signed 16-bit, 16000 Hz in and 8000 Hz out. false when it cannot be made.
bool converter_init(Converter &c)
{
    if (c.swr)
        return true;
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    if (swr_alloc_set_opts2(&c.swr, &mono, AV_SAMPLE_FMT_S16, 8000, &mono, AV_SAMPLE_FMT_S16, 16000, 0, nullptr) < 0 ||
        !c.swr) {
        tk_log_error("%s : swr_alloc failed", "auido_conver_init");
        return false;
    }
    if (swr_init(c.swr) < 0) {
        tk_log_error("%s : swr_init failed", "auido_conver_init");
        swr_free(&c.swr);
        return false;
    }
    return true;
}

} // namespace

int tk_audio_convert(int alaw_out, const uint8_t *alaw, int count, uint8_t *out, int *out_len)
{
    if (!alaw || count <= 0 || !out || !out_len)
        return -1;
    Converter &c = converter();
    std::lock_guard<std::mutex> lock(c.mu);
    if (!converter_init(c))
        return -1;
    int capacity = *out_len > 0 ? *out_len : 0;
    int written = 0;
    for (int done = 0; done < count;) {
        int n = count - done < kBufferSamples ? count - done : kBufferSamples;
        for (int i = 0; i < n; i++)
            c.in[i] = tk_g711_alaw_expand(alaw[done + i]);
        done += n;
        int room = capacity - written < kBufferSamples ? capacity - written : kBufferSamples;
        uint8_t *dst[1] = {reinterpret_cast<uint8_t *>(c.out)};
        const uint8_t *src[1] = {reinterpret_cast<const uint8_t *>(c.in)};
        // What does not fit room stays buffered in the resampler.
        int got = swr_convert(c.swr, dst, room, src, n);
        if (got < 0)
            break;
        tk_g711_encode(alaw_out == 1, c.out, (size_t)got, out + written);
        written += got;
    }
    *out_len = written;
    return 0;
}
