// Brings the simulated chip's video path up the way the camera does (sensor,
// video input, pre-processing channel 0, ports, encoder channels, bindings) and
// takes it down again, and decodes what the encoders give.
#pragma once

#include "mi_divp.h"
#include "mi_sensor.h"
#include "mi_sys.h"
#include "mi_venc.h"
#include "mi_vif.h"
#include "mi_vpe.h"

#include <string>
#include <vector>

class MiPipeline {
public:
    MiPipeline();  // system, sensor, input, pre-processing channel, bound
    ~MiPipeline(); // undoes everything it set up
    void port(MI_U32 port, int w, int h, MI_U32 user_depth = 0, MI_U32 queue_depth = 2);
    // An encoder channel fed by a port (opened at the same size).
    void venc(MI_U32 chn, MI_U32 port, MI_VENC_ModType_e type, int w, int h, int gop = 25, int kbps = 1024);
    // Scaler channel n fed by a port, output w x h.
    void divp(MI_U32 chn, MI_U32 port, int w, int h, MI_U32 user_depth = 0);

private:
    std::vector<std::pair<MI_SYS_ChnPort_t, MI_SYS_ChnPort_t>> binds_;
    std::vector<MI_U32> ports_, vencs_, divps_;
};

// One encoded picture as the channel gave it.
struct MiPicture {
    std::vector<unsigned char> data; // all packs
    std::vector<MI_VENC_PackType_e> types;
    std::vector<std::vector<unsigned char>> packs;
    MI_U64 pts_us = 0;
    MI_U32 seq = 0;
};

// Waits on the channel's descriptor and takes one picture; false after timeout_ms.
bool mi_take_picture(MI_U32 chn, MiPicture *out, int timeout_ms = 3000);

// A decoded picture: luma and chroma planes of w x h (4:2:0).
struct Decoded {
    int w = 0, h = 0;
    bool key = false;
    std::vector<unsigned char> y, u, v;
};
// Decodes H.264/H.265 pictures in order (one output per input).
std::vector<Decoded> mi_decode(MI_VENC_ModType_e type, const std::vector<MiPicture> &pics);
