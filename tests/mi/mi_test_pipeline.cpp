/*
 * Builds and tears down a simulated chip video pipeline for tests, and reads encoded pictures back
 * out and decodes them. The constructor brings up the system, sensor pad 0, VIF device and port 0,
 * and VPE channel 0, then binds VIF to VPE. port() configures VPE output ports; venc() and divp()
 * create channels fed from those ports. Every bind and channel is recorded in binds_, vencs_,
 * divps_ and ports_, which the destructor uses to unbind in reverse order and then tear down
 * encoders, DIVP channels, ports, VPE, VIF and the sensor. mi_take_picture waits on an encoder's
 * descriptor and copies one stream, and mi_decode turns such pictures into YUV planes with FFmpeg.
 */
#include "mi_test_pipeline.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <sys/select.h>

// Setup steps use EXPECT, so a failure is recorded and setup still continues to the end.
MiPipeline::MiPipeline()
{
    EXPECT_EQ(MI_SYS_Init(), MI_SUCCESS);
    EXPECT_EQ(MI_SNR_SetRes(E_MI_SNR_PAD_ID_0, 0), MI_SUCCESS);
    EXPECT_EQ(MI_SNR_Enable(E_MI_SNR_PAD_ID_0), MI_SUCCESS);
    EXPECT_EQ(MI_SNR_SetFps(E_MI_SNR_PAD_ID_0, 25), MI_SUCCESS);
    MI_SNR_PlaneInfo_t plane;
    EXPECT_EQ(MI_SNR_GetPlaneInfo(E_MI_SNR_PAD_ID_0, 0, &plane), MI_SUCCESS);
    MI_VIF_DevAttr_t dev = {};
    EXPECT_EQ(MI_VIF_SetDevAttr(0, &dev), MI_SUCCESS);
    EXPECT_EQ(MI_VIF_EnableDev(0), MI_SUCCESS);
    MI_VIF_ChnPortAttr_t vp = {};
    // The VIF port captures the sensor's capture rectangle and outputs it at the same size.
    vp.stCapRect = plane.stCapRect;
    vp.stDestSize = {plane.stCapRect.u16Width, plane.stCapRect.u16Height};
    EXPECT_EQ(MI_VIF_SetChnPortAttr(0, 0, &vp), MI_SUCCESS);
    EXPECT_EQ(MI_VIF_EnableChnPort(0, 0), MI_SUCCESS);
    MI_VPE_ChannelAttr_t ca = {};
    // The VPE channel accepts frames up to 2560x1440.
    ca.u16MaxW = 2560;
    ca.u16MaxH = 1440;
    EXPECT_EQ(MI_VPE_CreateChannel(0, &ca), MI_SUCCESS);
    EXPECT_EQ(MI_VPE_StartChannel(0), MI_SUCCESS);
    MI_SYS_ChnPort_t src{E_MI_MODULE_ID_VIF, 0, 0, 0}, dst{E_MI_MODULE_ID_VPE, 0, 0, 0};
    EXPECT_EQ(MI_SYS_BindChnPort2(&src, &dst, 25, 25, E_MI_SYS_BIND_TYPE_REALTIME, 0), MI_SUCCESS);
    binds_.push_back({src, dst});
}

MiPipeline::~MiPipeline()
{
    // Unbinds the most recent links first, so encoder and DIVP links go before the VIF→VPE link
    // made in the constructor.
    for (auto it = binds_.rbegin(); it != binds_.rend(); ++it)
        MI_SYS_UnBindChnPort(&it->first, &it->second);
    for (MI_U32 c : vencs_) {
        MI_VENC_StopRecvPic(c);
        MI_VENC_DestroyChn(c);
    }
    for (MI_U32 c : divps_) {
        MI_DIVP_StopChn(c);
        MI_DIVP_DestroyChn(c);
    }
    for (MI_U32 p : ports_) {
        MI_VPE_DisablePort(0, p);
        MI_SYS_ChnPort_t vp{E_MI_MODULE_ID_VPE, 0, 0, p};
        // Output depths are reset to zero before teardown continues.
        MI_SYS_SetChnOutputPortDepth(&vp, 0, 0);
    }
    MI_VPE_StopChannel(0);
    MI_VPE_DestroyChannel(0);
    MI_VIF_DisableChnPort(0, 0);
    MI_VIF_DisableDev(0);
    MI_SNR_SetOrien(E_MI_SNR_PAD_ID_0, 0, 0);
    MI_SNR_Disable(E_MI_SNR_PAD_ID_0);
}

// Reads the port's current mode and overrides only the size and pixel format. A failed ASSERT
// returns early, leaving the port out of ports_.
void MiPipeline::port(MI_U32 port, int w, int h, MI_U32 user_depth, MI_U32 queue_depth)
{
    MI_VPE_PortMode_t m;
    ASSERT_EQ(MI_VPE_GetPortMode(0, port, &m), MI_SUCCESS);
    m.u16Width = (MI_U16)w;
    m.u16Height = (MI_U16)h;
    m.ePixelFormat = E_MI_SYS_PIXEL_FRAME_YUV_SEMIPLANAR_420;
    ASSERT_EQ(MI_VPE_SetPortMode(0, port, &m), MI_SUCCESS);
    MI_SYS_ChnPort_t p{E_MI_MODULE_ID_VPE, 0, 0, port};
    ASSERT_EQ(MI_SYS_SetChnOutputPortDepth(&p, user_depth, queue_depth), MI_SUCCESS);
    ASSERT_EQ(MI_VPE_EnablePort(0, port), MI_SUCCESS);
    ports_.push_back(port);
}

void MiPipeline::venc(MI_U32 chn, MI_U32 port, MI_VENC_ModType_e type, int w, int h, int gop, int kbps)
{
    MI_VENC_ChnAttr_t a = {};
    a.stVeAttr.eType = type;
    if (type == E_MI_VENC_MODTYPE_JPEGE) {
        a.stVeAttr.stAttrJpeg = {(MI_U32)w, (MI_U32)h, (MI_U32)w, (MI_U32)h, 0, 1};
        a.stRcAttr.eRcMode = E_MI_VENC_RC_MODE_MJPEGFIXQP;
        a.stRcAttr.stAttrMjpegFixQp = {25, 1, 0};
    } else {
        MI_VENC_AttrH26x_t v = {(MI_U32)w, (MI_U32)h, (MI_U32)w, (MI_U32)h, 0, 1, 1, 2, 1};
        // The bit rate is given in kbps and passed as kbps * 1024; for example, 1536 becomes
        // 1572864.
        MI_VENC_AttrVbr_t r = {(MI_U32)gop, 0, 25, 1, (MI_U32)kbps * 1024, 48, 30};
        if (type == E_MI_VENC_MODTYPE_H264E) {
            a.stVeAttr.stAttrH264e = v;
            a.stRcAttr.eRcMode = E_MI_VENC_RC_MODE_H264VBR;
            a.stRcAttr.stAttrH264Vbr = r;
        } else {
            a.stVeAttr.stAttrH265e = v;
            a.stRcAttr.eRcMode = E_MI_VENC_RC_MODE_H265VBR;
            a.stRcAttr.stAttrH265Vbr = r;
        }
    }
    ASSERT_EQ(MI_VENC_CreateChn(chn, &a), MI_SUCCESS);
    // The channel is recorded right after creation, so the destructor still stops and destroys it
    // if starting or binding fails.
    vencs_.push_back(chn);
    ASSERT_EQ(MI_VENC_StartRecvPic(chn), MI_SUCCESS);
    MI_SYS_ChnPort_t src{E_MI_MODULE_ID_VPE, 0, 0, port}, dst{E_MI_MODULE_ID_VENC, 0, chn, 0};
    ASSERT_EQ(MI_SYS_BindChnPort2(&src, &dst, 25, 25, E_MI_SYS_BIND_TYPE_FRAME_BASE, 0), MI_SUCCESS);
    binds_.push_back({src, dst});
}

void MiPipeline::divp(MI_U32 chn, MI_U32 port, int w, int h, MI_U32 user_depth)
{
    MI_DIVP_ChnAttr_t a = {};
    a.u32MaxWidth = (MI_U32)w;
    a.u32MaxHeight = (MI_U32)h;
    ASSERT_EQ(MI_DIVP_CreateChn(chn, &a), MI_SUCCESS);
    divps_.push_back(chn);
    MI_DIVP_OutputPortAttr_t o = {E_MI_SYS_COMPRESS_MODE_NONE, E_MI_SYS_PIXEL_FRAME_YUV_SEMIPLANAR_420, (MI_U32)w,
                                  (MI_U32)h};
    ASSERT_EQ(MI_DIVP_SetOutputPortAttr(chn, &o), MI_SUCCESS);
    ASSERT_EQ(MI_DIVP_StartChn(chn), MI_SUCCESS);
    MI_SYS_ChnPort_t out{E_MI_MODULE_ID_DIVP, 0, chn, 0};
    // The DIVP output port gets user_depth and a queue depth of 3 before it is bound to the VPE
    // port.
    ASSERT_EQ(MI_SYS_SetChnOutputPortDepth(&out, user_depth, 3), MI_SUCCESS);
    MI_SYS_ChnPort_t src{E_MI_MODULE_ID_VPE, 0, 0, port}, dst{E_MI_MODULE_ID_DIVP, 0, chn, 0};
    ASSERT_EQ(MI_SYS_BindChnPort2(&src, &dst, 25, 25, E_MI_SYS_BIND_TYPE_REALTIME, 0), MI_SUCCESS);
    binds_.push_back({src, dst});
}

// Waits up to timeout_ms for the encoder descriptor to become readable, then fetches as many packs
// as the query reports. It returns false on a bad descriptor, a timeout, zero packs or a failed
// fetch.
bool mi_take_picture(MI_U32 chn, MiPicture *out, int timeout_ms)
{
    int fd = MI_VENC_GetFd(chn);
    if (fd < 0)
        return false;
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    // Splits milliseconds into seconds and microseconds; for example, 200 gives {0, 200000}.
    struct timeval tv = {timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    if (select(fd + 1, &set, nullptr, nullptr, &tv) != 1)
        return false;
    MI_VENC_ChnStat_t st;
    if (MI_VENC_Query(chn, &st) != MI_SUCCESS || st.u32CurPacks == 0)
        return false;
    std::vector<MI_VENC_Pack_t> packs(st.u32CurPacks);
    MI_VENC_Stream_t s = {packs.data(), st.u32CurPacks, 0};
    if (MI_VENC_GetStream(chn, &s, 40) != MI_SUCCESS)
        return false;
    *out = MiPicture();
    for (MI_U32 i = 0; i < s.u32PackCount; i++) {
        const MI_VENC_Pack_t &p = s.pstPack[i];
        // Each pack is copied from offset u32Offset up to u32Len measured from pu8Addr. Packs are
        // kept both separately and concatenated into data.
        out->packs.emplace_back(p.pu8Addr + p.u32Offset, p.pu8Addr + p.u32Len);
        out->data.insert(out->data.end(), p.pu8Addr + p.u32Offset, p.pu8Addr + p.u32Len);
        out->types.push_back(p.eType);
    }
    // The picture takes the first pack's pts. A failed release returns false even though out is
    // already filled.
    out->pts_us = s.pstPack[0].u64PTS;
    out->seq = s.u32Seq;
    return MI_VENC_ReleaseStream(chn, &s) == MI_SUCCESS;
}

std::vector<Decoded> mi_decode(MI_VENC_ModType_e type, const std::vector<MiPicture> &pics)
{
    std::vector<Decoded> out;
    // H.264 input uses the H.264 decoder; every other type, JPEG included, uses HEVC.
    const AVCodec *codec = avcodec_find_decoder(type == E_MI_VENC_MODTYPE_H264E ? AV_CODEC_ID_H264 : AV_CODEC_ID_HEVC);
    AVCodecContext *ctx = avcodec_alloc_context3(codec);
    // Low delay and a single thread make frames come out as soon as each packet is decoded. If the
    // decoder cannot be opened, an empty list is returned.
    ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
    ctx->thread_count = 1;
    if (avcodec_open2(ctx, codec, nullptr) < 0)
        return out;
    AVPacket *pkt = av_packet_alloc();
    AVFrame *fr = av_frame_alloc();
    auto drain = [&] {
        while (avcodec_receive_frame(ctx, fr) == 0) {
            Decoded d;
            d.w = fr->width;
            d.h = fr->height;
            d.key = fr->key_frame;
            // Rows are copied at the visible width, skipping linesize padding. Chroma takes half
            // the rows and half the width, which assumes 4:2:0 output.
            for (int y = 0; y < d.h; y++)
                d.y.insert(d.y.end(), fr->data[0] + y * fr->linesize[0], fr->data[0] + y * fr->linesize[0] + d.w);
            for (int y = 0; y < d.h / 2; y++) {
                d.u.insert(d.u.end(), fr->data[1] + y * fr->linesize[1], fr->data[1] + y * fr->linesize[1] + d.w / 2);
                d.v.insert(d.v.end(), fr->data[2] + y * fr->linesize[2], fr->data[2] + y * fr->linesize[2] + d.w / 2);
            }
            out.push_back(std::move(d));
        }
    };
    for (const MiPicture &p : pics) {
        av_new_packet(pkt, (int)p.data.size());
        memcpy(pkt->data, p.data.data(), p.data.size());
        avcodec_send_packet(ctx, pkt);
        av_packet_unref(pkt);
        drain();
    }
    // A null packet flushes the decoder, so the final drain collects frames still held back.
    avcodec_send_packet(ctx, nullptr);
    drain();
    av_frame_free(&fr);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return out;
}
