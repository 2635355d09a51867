// The stream set-up of the camera on the simulated chip, in-process: the streams
// run at the rates the settings ask for, frames reach the dispatch at once and the
// media bridge once the clock is known, on the wall clock and rising; a codec
// change reaches the bridge. And the settings clamps.
#include "media_test_support.h"
#include "tk_api_dispatch.h"
#include "tk_api_stream_bridge.h"
#include "tk_app_hooks.h"
#include "tk_app_stream.h"
#include "tk_audio_cfg.h"
#include "tk_hdi_isp.h"
#include "mi_venc.h"
#include "misim.h"
#include "tk_hdi_venc.h"
#include "tk_root.h"
#include "tk_syscfg.h"
#include "tk_syscfg_keys.h"
#include "tk_wallclock.h"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/packet.h>
}

namespace {

struct Pkt {
    int stream;
    int64_t pts_us;
    bool key;
    int codec;
};

std::mutex pkts_mutex;
std::vector<Pkt> pkts;

int record(void *, AVPacket *p)
{
    std::lock_guard<std::mutex> hold(pkts_mutex);
    pkts.push_back({p->stream_index, p->pts, (p->flags & AV_PKT_FLAG_KEY) != 0, tk_api_packet_get_codec(p)});
    return 0;
}

std::vector<Pkt> take_pkts()
{
    std::lock_guard<std::mutex> hold(pkts_mutex);
    std::vector<Pkt> out;
    out.swap(pkts);
    return out;
}

struct Viewer {
    std::mutex mutex;
    std::vector<std::pair<int, uint64_t>> frames; // (frame type, pts) of slot 0
    std::vector<uint8_t> first_key;
    static int send(void *ctx, int slot, int, int type, uint64_t pts, int, const uint8_t *data, int len)
    {
        auto *v = static_cast<Viewer *>(ctx);
        std::lock_guard<std::mutex> hold(v->mutex);
        if (data && slot == 0) {
            if (v->frames.empty())
                v->first_key.assign(data, data + len);
            v->frames.push_back({type, pts});
        }
        return 0;
    }
    size_t count()
    {
        std::lock_guard<std::mutex> hold(mutex);
        return frames.size();
    }
};

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Packets of one stream.
double pictures(const std::vector<Pkt> &all, int stream)
{
    return (double)std::count_if(all.begin(), all.end(), [stream](const Pkt &p) { return p.stream == stream; });
}

// Mean spacing of one stream's time stamps (ms).
double spacing_ms(const std::vector<Pkt> &all, int stream)
{
    std::vector<int64_t> ts;
    for (const Pkt &p : all)
        if (p.stream == stream)
            ts.push_back(p.pts_us);
    if (ts.size() < 2)
        return 0;
    return (double)(ts.back() - ts.front()) / 1000.0 / (double)(ts.size() - 1);
}

// Pictures a second of one video stream on its own time stamps. A gap of more than
// 250 ms (no rate here leaves one) is where a host that held the sensor back
// too long made it lose pictures: it is left out of the span.
double rate_on_pts(const std::vector<Pkt> &all, int stream)
{
    int64_t last = -1, span_us = 0;
    int intervals = 0;
    for (const Pkt &p : all) {
        if (p.stream != stream)
            continue;
        if (last >= 0 && p.pts_us - last <= 250000) {
            span_us += p.pts_us - last;
            intervals++;
        }
        last = p.pts_us;
    }
    return span_us > 0 ? intervals * 1e6 / (double)span_us : 0;
}

} // namespace

TEST(AppStream, SettingsClamps)
{
    struct {
        int fps, expected;
    } fps[] = {{0, 25}, {3, 5}, {4, 5}, {5, 5}, {20, 20}, {25, 25}, {30, 25}};
    for (auto &c : fps)
        EXPECT_EQ(tk_app_stream_fps_clamp(c.fps), c.expected) << "fps " << c.fps;
    struct {
        int sel, sensor, kbps, expected;
    } rates[] = {{1, 0, 4096, 1536}, {1, 4, 4096, 2048}, {1, 0, 15, 1536}, {1, 0, 2048, 2048},
                 {0, 0, 2048, 1024}, {0, 4, 8, 1024},    {0, 0, 512, 512}};
    for (auto &c : rates)
        EXPECT_EQ(tk_app_stream_bitrate_clamp(c.sel, c.sensor, c.kbps), c.expected)
            << "selector " << c.sel << " sensor " << c.sensor << " kbps " << c.kbps;
    struct {
        int gop, expected;
    } gops[] = {{300, 100}, {201, 100}, {200, 200}, {4, 5}, {0, 5}, {50, 50}};
    for (auto &c : gops)
        EXPECT_EQ(tk_app_stream_gop_clamp(c.gop), c.expected) << "gop " << c.gop;
    struct {
        uint64_t last, ts, expected;
    } stamps[] = {{0, 500, 500}, {1000, 1040, 1040}, {1000, 1000, 1010}, {1000, 900, 1010}};
    for (auto &c : stamps)
        EXPECT_EQ(tk_app_stream_ts_next(c.last, c.ts), c.expected) << c.last << " then " << c.ts;
}

TEST(AppStream, StreamsFromSettingsOnTheWallClock)
{
    ASSERT_EQ(tk_root_enter("tovapp"), 0);
    tk_app_hooks_register();
    ASSERT_EQ(tk_api_syscfg_module_init(), 0);
    for (int sel : {1, 0}) {
        tk_api_syscfg_set_video_codec(sel, "H264");
        tk_api_syscfg_set_video_resolution(sel, sel ? "1280*720" : "640*368");
        tk_api_syscfg_set_video_fps(sel, sel ? 20 : 10);
        tk_api_syscfg_set_video_gop_size(sel, 20);
        tk_api_syscfg_set_video_bitrate(sel, 512);
    }
    ASSERT_EQ(tk_hdi_sys_init(), 0);
    tk_hdi_i2c_read_sensor_type();
    tk_api_dispatch_rtsp_push_register(record);

    ASSERT_EQ(tk_app_stream_init(), 0);
    int rtsp_server;
    tk_api_dispatch_rtsp_attach(tk_api_dispatch_get(), &rtsp_server);
    EXPECT_EQ(tk_app_stream_start(4), 1);
    EXPECT_EQ(tk_app_stream_start(3), 16);
    ASSERT_EQ(tk_app_stream_start(TK_APP_STREAM_MAIN), 0);
    ASSERT_EQ(tk_app_stream_start(TK_APP_STREAM_SUB), 0);
    ASSERT_EQ(tk_app_stream_start(TK_APP_STREAM_SNAPSHOT), 0);
    ASSERT_EQ(tk_app_aenc_start(0), 0);
    // The audio settings reach the capture layer.
    tk_audio_cfg audio{};
    ASSERT_EQ(tk_audio_cfg_get(&audio, 0), 0);
    EXPECT_EQ(audio.flags0 & 0x0F, 0x07) << "the board's audio capabilities";
    audio.flags0 = TK_AUDIO_CFG_MIC_ENABLE;
    audio.flags1 = TK_AUDIO_CFG_MIC_VOLUME;
    audio.mic_enable = 1;
    audio.mic_volume = 7;
    EXPECT_EQ(tk_audio_cfg_set(&audio), 0);
    EXPECT_EQ(tk_api_syscfg_get_sys_mic_volume(0), 7);

    for (MI_U32 chn : {1u, 2u}) {
        MI_VENC_ChnAttr_t attr{};
        ASSERT_EQ(MI_VENC_GetChnAttr(chn, &attr), MI_SUCCESS);
        EXPECT_EQ(attr.stRcAttr.stAttrH264Vbr.u32SrcFrmRateNum, chn == 1 ? 20u : 10u) << "encoder channel " << chn;
        EXPECT_EQ(attr.stRcAttr.stAttrH264Vbr.u32Gop, 20u);
    }
    tk_stream_bridge *bridge = tk_api_stream_bridge_init(); // the one the set-up made
    tk_bridge_video_info info{};
    EXPECT_EQ(tk_api_stream_bridge_get_video_info(bridge, 2, &info), -1) << "the snapshot channel is not streamed";
    ASSERT_EQ(tk_api_stream_bridge_get_video_info(bridge, 0, &info), 0);
    EXPECT_EQ(info.width, 1280);
    EXPECT_EQ(info.frame_rate, 20);
    EXPECT_EQ(tk_app_stream_handle_get(TK_APP_KIND_MAIN), TK_HDI_VENC_MAIN);
    EXPECT_EQ(tk_app_stream_handle_get(TK_APP_KIND_SUB), TK_HDI_VENC_SUB);
    EXPECT_EQ(tk_app_stream_id_by_kind(TK_APP_KIND_SUB), 1);
    EXPECT_EQ(tk_app_stream_kind_by_handle(TK_HDI_VENC_MAIN), TK_APP_KIND_MAIN);
    EXPECT_EQ(tk_app_stream_kind_by_handle(7), 0);
    EXPECT_EQ(tk_app_astream_id_by_codec(105), 3);

    Viewer viewer;
    esSndlist *session = tk_api_stream_bridge_creat_session(bridge, Viewer::send, &viewer);
    ASSERT_EQ(tk_api_stream_bridge_start_session(session, 0, 0, 3), 0);

    // The clock is not known yet: frames reach the dispatch, not the bridge.
    take_pkts();
    MI_U32 sensor_first = misim_frame_counter();
    // 2.5 s worth of the sensor's pictures, however long a loaded machine needs.
    for (int i = 0; i < 600 && misim_frame_counter() - sensor_first < 63; i++)
        sleep_ms(100);
    std::vector<Pkt> before = take_pkts();
    double sensor_pictures = misim_frame_counter() - sensor_first;
    EXPECT_EQ(viewer.count(), 0u) << "nothing is posted to the bridge before the clock is known";
    if (kTimingChecks) {
        // Each encoder's rate on the sensor's own time stamps, which a loaded
        // machine delays but does not stretch: 20 tells from 25 and the default
        // 15, 10 from 15.
        ASSERT_GT(sensor_pictures, 20);
        ASSERT_GT(pictures(before, 0), 10);
        EXPECT_NEAR(rate_on_pts(before, 0), 20, 2.5) << "main at 20 pictures a second";
        EXPECT_NEAR(rate_on_pts(before, 1), 10, 2.5) << "sub at 10 pictures a second";
        EXPECT_NEAR(spacing_ms(before, 3), 68, 10) << "audio: 1024 samples at 16 kHz";
    } else {
        EXPECT_GT(spacing_ms(before, 3), 0) << "audio runs";
    }

    // The clock becomes known: the next main key frame takes the wall clock.
    struct timeval t = {1900000000, 0};
    tk_wallclock_pin(&t);
    const int64_t wall_us = 1900000000LL * 1000000;
    tk_app_stream_time_resync();
    // At least 2.5 s of packets, then until a main key frame took the wall clock
    // and every stream has packets after it (a slow, loaded sanitizer build may
    // need seconds for the next key frame), at most 16 s.
    std::vector<Pkt> after;
    auto all_on_wall = [&] {
        std::set<int> streams;
        for (auto &p : after)
            if (p.pts_us >= wall_us)
                streams.insert(p.stream);
        return streams.size() == 3;
    };
    for (int waited = 0; waited < 2500 || (!all_on_wall() && waited < 16000); waited += 250) {
        sleep_ms(250);
        std::vector<Pkt> more = take_pkts();
        after.insert(after.end(), more.begin(), more.end());
    }
    tk_wallclock_pin(nullptr);
    ASSERT_FALSE(after.empty());
    size_t first_wall = 0;
    while (first_wall < after.size() && after[first_wall].pts_us < wall_us)
        first_wall++;
    ASSERT_LT(first_wall, after.size());
    // Each stream's packets come from its own encoder's thread, so the sub
    // stream's next picture may arrive before the main key picture that took
    // the clock: the earliest on the wall clock is that key picture.
    const Pkt &earliest = *std::min_element(after.begin() + first_wall, after.end(), [&](const Pkt &a, const Pkt &b) {
        return (a.pts_us >= wall_us ? a.pts_us : INT64_MAX) < (b.pts_us >= wall_us ? b.pts_us : INT64_MAX);
    });
    EXPECT_EQ(earliest.stream, 0) << "the offset is taken from a main key frame";
    EXPECT_TRUE(earliest.key);
    EXPECT_EQ(earliest.pts_us, wall_us);
    std::map<int, int64_t> last;
    for (size_t i = first_wall; i < after.size(); i++) {
        const Pkt &p = after[i];
        EXPECT_GE(p.pts_us, wall_us - 200000) << "stream " << p.stream << " on the wall clock";
        if (last.count(p.stream)) {
            EXPECT_GT(p.pts_us, last[p.stream]) << "stream " << p.stream << " rises";
        }
        last[p.stream] = p.pts_us;
    }
    EXPECT_EQ(last.size(), 3u) << "main, sub and audio";
    ASSERT_GT(viewer.count(), 3u) << "the bridge gets frames once the clock is known";
    {
        std::lock_guard<std::mutex> hold(viewer.mutex);
        EXPECT_EQ(viewer.frames[0].first, 0);
        EXPECT_EQ(viewer.frames[0].second, (uint64_t)(wall_us / 1000));
        EXPECT_GE(param_set_nals(viewer.first_key, 10).size(), 2u) << "a key frame with its parameter sets";
    }

    // A codec change reported by the encoder: the bridge's streams take the new
    // codec, the encoders are re-created, and the new parameter sets are served.
    tk_hdi_venc_ctrl_set(TK_HDI_VENC_CTRL_H265);
    bool switched = false;
    for (int i = 0; i < 100 && !switched; i++) {
        sleep_ms(50);
        for (const Pkt &p : take_pkts())
            switched = switched || (p.stream == 0 && p.key && p.codec == 11);
    }
    ASSERT_TRUE(switched) << "main key frames come as H.265";
    sleep_ms(300);
    for (int slot : {0, 1}) {
        ASSERT_EQ(tk_api_stream_bridge_get_video_info(bridge, slot, &info), 0);
        EXPECT_EQ(info.codec, 11) << "slot " << slot;
    }
    std::vector<uint8_t> sets(1024);
    int n = tk_api_stream_bridge_param_sets(bridge, 0, sets.data(), (int)sets.size());
    ASSERT_GT(n, 0);
    std::vector<std::string> units = nal_units(sets.data(), (size_t)n);
    ASSERT_EQ(units.size(), 3u) << "VPS, SPS and PPS of H.265";
    EXPECT_EQ(((unsigned char)units[0][0] >> 1) & 0x3f, 32u);

    tk_api_stream_bridge_stop_session(session);
    tk_api_stream_bridge_destroy_session(session);
    EXPECT_EQ(tk_app_astream_stop(0), 0);
    EXPECT_EQ(tk_app_vstream_stop(TK_APP_STREAM_SUB), 0);
    EXPECT_EQ(tk_app_vstream_stop(TK_APP_STREAM_MAIN), 0);
    EXPECT_EQ(tk_app_vstream_stop(4), 1);
    EXPECT_EQ(tk_app_stream_handle_get(TK_APP_KIND_MAIN), -1);
    EXPECT_EQ(tk_api_stream_bridge_get_video_info(bridge, 0, &info), -1) << "unregistered";
    EXPECT_EQ(tk_app_stream_uninit(), 0);
    tk_api_dispatch_rtsp_detach(tk_api_dispatch_get());
    tk_hdi_media_uninit();
}
