/*
 * Encodes a synthetic moving NV12 picture with the simulated encoder into test access units,
 * splits Annex B byte streams into NAL units and picks out parameter sets, and polls a condition
 * against a time limit. param_set_nals is built on nal_units, so bytes before the first start code
 * are dropped by both.
 */
#include "media_test_support.h"

#include "misim_encoder.h"
#include "tk_test_root.h"

#include <unistd.h>


std::vector<TestFrame> encode_frames(int codec, int w, int h, int count, int gop)
{
    misim::EncoderConfig cfg{codec == 10 ? E_MI_VENC_MODTYPE_H264E : E_MI_VENC_MODTYPE_H265E, w, h, 25, gop,
                             512 * 1024, 30, 48, 0};
    auto enc = misim::Encoder::open(cfg);
    std::vector<TestFrame> out;
    if (!enc)
        return out;
    misim::Frame f;
    f.w = w;
    f.h = h;
    // NV12 is w*h luma bytes plus w*h/2 interleaved chroma bytes, e.g. 320x180 gives 57600 + 28800
    // = 86400.
    f.nv12.resize((size_t)w * h * 3 / 2);
    for (int n = 0; n < count; n++) {
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                f.nv12[(size_t)y * w + x] = (uint8_t)((x + y + 4 * n) & 0xff);
        for (size_t i = (size_t)w * h; i < f.nv12.size(); i++)
            f.nv12[i] = (uint8_t)(128 + ((i + n) & 15));
        f.pts_us = (uint64_t)n * 40000;
        f.seq = (uint32_t)n;
        misim::AuPtr au = enc->encode(f, false);
        if (!au)
            break;
        out.push_back(TestFrame{au->data, au->key, codec});
    }
    return out;
}

std::vector<std::string> nal_units(const uint8_t *d, size_t len)
{
    std::vector<std::string> out;
    size_t start = 0;
    bool in_unit = false;
    // Zero bytes at the end of a unit are trailing zeros or the next start code's.
    auto unit = [&](size_t end) {
        while (end > start && d[end - 1] == 0)
            end--;
        if (end > start)
            out.emplace_back(reinterpret_cast<const char *>(d + start), end - start);
    };
    // Example: 00 00 00 01 67 AA 00 00 00 01 68 BB finds start codes at 1 and 7, giving 67 AA (the
    // zero before the second code stripped) and 68 BB.
    for (size_t i = 0; i + 3 <= len;) {
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) {
            if (in_unit)
                unit(i);
            i += 3;
            start = i;
            in_unit = true;
        } else {
            i++;
        }
    }
    if (in_unit)
        unit(len);
    return out;
}

std::vector<std::string> param_set_nals(const std::vector<uint8_t> &au, int codec)
{
    std::vector<std::string> out;
    for (const std::string &nal : nal_units(au.data(), au.size())) {
        unsigned b = (unsigned char)nal[0];
        // H.264 keeps the type in the low 5 bits of the first byte, H.265 in bits 1 to 6: 0x67
        // gives 7, 0x40 gives 32.
        unsigned type = codec == 10 ? b & 0x1f : (b >> 1) & 0x3f;
        bool ps = codec == 10 ? type == 7 || type == 8 : type >= 32 && type <= 34;
        if (ps)
            out.push_back(nal);
    }
    return out;
}

bool wait_until(const std::function<bool()> &cond, int timeout_ms)
{
    // waited counts 5 ms sleeps rather than elapsed time, so a slow cond stretches the real wait;
    // with timeout_ms 0, cond is tried once.
    for (int waited = 0; !cond(); waited += 5) {
        if (waited >= timeout_ms)
            return false;
        usleep(5000);
    }
    return true;
}

