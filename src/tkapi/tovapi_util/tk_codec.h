// The codec numbers every module speaks: a video picture's codec and an audio
// channel's, as the encoders deliver them and as the streams, the dispatch and the
// RTSP server pass them on.
#pragma once

extern "C" {

enum {
    TK_HDI_CODEC_H264 = 10,
    TK_HDI_CODEC_H265 = 11,
    TK_HDI_CODEC_PCM = 100,
    TK_HDI_CODEC_G711U = 104,
    TK_HDI_CODEC_G711A = 105,
};

} // extern "C"
