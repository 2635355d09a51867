// One libavcodec encoder behind a chip encoder channel: libx264, libx265 or
// mjpeg, I and P pictures only, a fixed GOP, IDR on request, and each picture cut
// into one NAL unit per pack.
#pragma once

#include "mi_venc.h"
#include "misim_internal.h"

#include <memory>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace misim {

// One encoded picture.
struct Au {
    struct Pack {
        uint32_t off, len;
        MI_VENC_PackType_e type;
    };
    std::vector<uint8_t> data;
    std::vector<Pack> packs;
    uint64_t pts_us = 0;
    uint32_t seq = 0;
    bool key = false;
};
using AuPtr = std::shared_ptr<Au>;

struct EncoderConfig {
    MI_VENC_ModType_e type;
    int width, height;
    int fps;
    int gop;
    int bitrate_bps;
    int qmin, qmax;
    int qfactor; // JPEG
    bool operator==(const EncoderConfig &o) const;
};

class Encoder {
public:
    static std::unique_ptr<Encoder> open(const EncoderConfig &cfg);
    ~Encoder();
    Encoder(const Encoder &) = delete;
    Encoder &operator=(const Encoder &) = delete;

    // Encodes one picture of the configured size; null on failure.
    AuPtr encode(const Frame &f, bool force_idr);
    // H.264 follows a new rate at once; others answer false (re-open instead).
    bool set_bitrate(int bps);
    const EncoderConfig &config() const { return cfg_; }

private:
    explicit Encoder(const EncoderConfig &cfg) : cfg_(cfg) {}
    EncoderConfig cfg_;
    AVCodecContext *ctx_ = nullptr;
    AVFrame *frame_ = nullptr;
    AVPacket *pkt_ = nullptr;
    int64_t next_pts_ = 0;
};

// Splits an Annex-B access unit into packs of one NAL unit each, every pack with
// a four-byte start code.
void split_nal_units(const uint8_t *data, size_t len, MI_VENC_ModType_e type, Au &au);
// Appends a filler-data NAL unit so that the picture is total bytes long; false
// when it is already longer than total less the smallest filler unit.
bool pad_au(Au &au, MI_VENC_ModType_e type, size_t total);

} // namespace misim
