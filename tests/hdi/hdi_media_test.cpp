/*
 * Brings the video pipeline up through the media layer and records every frame the main and sub
 * channels deliver, via hdi_record_frame, into one mutex-guarded list. Tests take copies of that
 * list, filter it by handle, poll it until a condition holds, and inspect frames by NAL scan,
 * decoding and plane statistics.
 */
#include "hdi_media_test.h"

#include "tk_hdi_isp.h"
#include "tk_hdi_venc.h"
#include "tk_venc_settings.h"

#include "tk_root.h"
#include "tk_syscfg.h"
#include "tk_syscfg_keys.h"
#include "tk_wallclock.h"

#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace {

// Guards recorded: hdi_record_frame appends to it from callbacks while tests read or clear it.
std::mutex frames_mu;
std::vector<HdiFrame> recorded;

} // namespace

void hdi_test_enter(const char *program)
{
    ASSERT_EQ(tk_root_enter(program), 0);
    ASSERT_EQ(tk_api_syscfg_module_init(), 0);
}

void hdi_store_streams(const HdiStreams &s)
{
    // Writes main (selector 1) before sub (0); codec and GOP are shared by both streams.
    for (int sel : {1, 0}) {
        bool main = sel == 1;
        tk_api_syscfg_set_video_resolution(sel, (main ? s.main_res : s.sub_res).c_str());
        tk_api_syscfg_set_video_codec(sel, s.codec.c_str());
        tk_api_syscfg_set_video_fps(sel, main ? s.main_fps : s.sub_fps);
        tk_api_syscfg_set_video_bitrate(sel, main ? s.main_kbps : s.sub_kbps);
        tk_api_syscfg_set_video_gop_size(sel, s.gop);
    }
}

void hdi_media_up(void)
{
    ASSERT_EQ(tk_hdi_sys_init(), 0);
    tk_hdi_i2c_read_sensor_type();
    ASSERT_EQ(tk_media_geometry_init(), 0);
    tk_hdi_venc_init_param p = {};
    QZ_GetVedioMainStreamParam2(0, &p.stMainVEncCtrl);
    QZ_GetVedioMinStreamParam2(0, &p.stMinVEncCtrl);
    p.stPictureCfg = {TK_HDI_ENC_JPEG, 352, 288, 0, 0, 0, 0};
    ASSERT_EQ(tk_hdi_venc_init(&p), 0);
    // The main stream's encode type picks the codec; anything other than H264 opens as H265, and
    // sub uses the same codec.
    int codec = p.stMainVEncCtrl.EncType == TK_HDI_ENC_H264 ? TK_HDI_CODEC_H264 : TK_HDI_CODEC_H265;
    int main_handle = -1, sub_handle = -1;
    tk_hdi_venc_open_param main_open = {codec, 5}, sub_open = {codec, 0}, jpeg_open = {TK_HDI_CODEC_JPEG, 0};
    ASSERT_EQ(tk_hdi_venc_open(&main_handle, &main_open), 0);
    ASSERT_EQ(tk_hdi_venc_open(&sub_handle, &sub_open), 0);
    // The JPEG snapshot channel is opened without a handle, and gets no callback or start here.
    ASSERT_EQ(tk_hdi_venc_open(nullptr, &jpeg_open), 0);
    // The handles must come back in open order, main first, matching the constants hdi_media_down
    // stops.
    ASSERT_EQ(main_handle, TK_HDI_VENC_MAIN);
    ASSERT_EQ(sub_handle, TK_HDI_VENC_SUB);
    for (int h : {main_handle, sub_handle}) {
        ASSERT_EQ(tk_hdi_venc_set_callback(h, hdi_record_frame), 0);
        ASSERT_EQ(tk_hdi_venc_start(h), 0);
    }
}

void hdi_media_down(void)
{
    for (int h : {TK_HDI_VENC_MAIN, TK_HDI_VENC_SUB}) {
        tk_hdi_venc_stop(h);
        tk_hdi_venc_destroy_channel_p(h);
    }
    tk_hdi_media_uninit();
}

int hdi_record_frame(tk_hdi_frame *f)
{
    // Copies the payload so the record keeps its own bytes; arrived_ms is the monotonic time of
    // the callback.
    HdiFrame c{f->handle, f->frame_type, f->codec, f->pts, tk_monotonic_ms(),
               std::vector<uint8_t>(f->data, f->data + f->len)};
    std::lock_guard<std::mutex> lock(frames_mu);
    recorded.push_back(std::move(c));
    return 0;
}

void hdi_frames_clear(void)
{
    std::lock_guard<std::mutex> lock(frames_mu);
    recorded.clear();
}

std::vector<HdiFrame> hdi_frames(void)
{
    std::lock_guard<std::mutex> lock(frames_mu);
    // Returns a copy, so callers iterate without holding the lock while callbacks keep appending.
    return recorded;
}

std::vector<HdiFrame> hdi_frames_of(const std::vector<HdiFrame> &all, int handle)
{
    std::vector<HdiFrame> out;
    for (const HdiFrame &f : all)
        if (f.handle == handle)
            out.push_back(f);
    return out;
}

bool hdi_frames_wait(const std::function<bool(const std::vector<HdiFrame> &)> &pred, int timeout_ms)
{
    uint64_t end = tk_monotonic_ms() + (uint64_t)timeout_ms;
    for (;;) {
        // pred runs at least once even with timeout_ms 0, and once more after the deadline passes
        // before giving up.
        if (pred(hdi_frames()))
            return true;
        if (tk_monotonic_ms() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::vector<int> hdi_nal_types(const std::vector<uint8_t> &au, int codec)
{
    std::vector<int> types;
    for (size_t i = 0; i + 3 < au.size(); i++) {
        // A 4-byte start code 00 00 00 01 also matches here at its last three bytes.
        if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1) {
            uint8_t h = au[i + 3];
            // H.264 header 0x65 gives 0x65 & 0x1f = 5; H.265 header 0x26 gives (0x26 >> 1) & 0x3f
            // = 19.
            types.push_back(codec == TK_HDI_CODEC_H264 ? (h & 0x1f) : ((h >> 1) & 0x3f));
            // With the loop's increment, the next check starts at the header byte, past the start
            // code.
            i += 2;
        }
    }
    return types;
}

bool hdi_is_idr(const HdiFrame &f)
{
    for (int t : hdi_nal_types(f.data, f.codec))
        if (f.codec == TK_HDI_CODEC_H264 ? t == 5 : (t == 19 || t == 20))
            return true;
    return false;
}

std::vector<Decoded> hdi_decode(const std::vector<HdiFrame> &frames, int codec)
{
    std::vector<MiPicture> pics;
    for (const HdiFrame &f : frames) {
        MiPicture p;
        p.data = f.data;
        pics.push_back(std::move(p));
    }
    return mi_decode(codec == TK_HDI_CODEC_H264 ? E_MI_VENC_MODTYPE_H264E : E_MI_VENC_MODTYPE_H265E, pics);
}

double hdi_mean(const std::vector<unsigned char> &plane)
{
    double sum = 0;
    for (unsigned char v : plane)
        sum += v;
    // An empty plane yields 0 rather than dividing by zero.
    return plane.empty() ? 0 : sum / (double)plane.size();
}

double hdi_chroma_spread(const Decoded &d)
{
    double sum = 0;
    // v must hold at least as many samples as u. For u = 130 and v = 120 one sample adds 2 + 8.
    for (size_t i = 0; i < d.u.size(); i++)
        sum += std::abs(d.u[i] - 128) + std::abs(d.v[i] - 128);
    // Divides by 2n since each index adds two distances: one sample of u = 130, v = 120 gives 10 /
    // 2 = 5.
    return d.u.empty() ? 0 : sum / (2.0 * (double)d.u.size());
}
