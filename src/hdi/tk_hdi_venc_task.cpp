// The stream thread of a video channel ("venc_task_%d"): waits for an encoded
// picture, turns its packs into one tk_hdi_frame and hands it to the channel's
// callback. Between two waits it acts on the control code (re-create, codec
// switch) and on key-frame requests. The main channel counts failures in a row
// and raises the stall flag that makes the main loop reboot the camera; it also
// drops oversized pictures and keeps its QP bounds in check.
#include "tk_hdi_media_internal.h"
#include "tk_hdi_venc.h"
#include "tk_venc_settings.h"

#include "mi_venc.h"
#include "tk_log.h"
#include "tk_os.h"
#include "tk_syslog.h"
#include "tk_wallclock.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <vector>

namespace {

const int kWaitMs = 2000;
const MI_S32 kGetStreamMs = 40;
const uint32_t kLargeFrame = 512000;
const unsigned kQpRestoreFrames = 1200;
const MI_U32 kMainChn = 1;

std::mutex ctrl_mu; // held while a control action runs
int ctrl_code = TK_HDI_VENC_CTRL_NONE;
std::atomic<tk_hdi_venc_ctrl_cb> ctrl_cb{nullptr};

std::atomic<uint8_t> idr_flag[2];
std::atomic<uint8_t> idr_countdown[2];

std::atomic<uint32_t> fail_count{0};
std::atomic<int> stalled{0};

// One failure of the main channel; the sixth in a row raises the stall flag.
void count_failure(MI_U32 chn)
{
    if (chn != kMainChn)
        return;
    if (fail_count.fetch_add(1) > 4) {
        stalled = 1;
        fail_count = 0;
    }
}

void request_idr(MI_U32 chn, const char *prefix)
{
    MI_S32 ret = MI_VENC_RequestIdr(chn, 1);
    if (ret == MI_SUCCESS)
        tk_log_info("%s@@@@@@ QZ_VENC_IsRequestIFrame success...venc_chn=%u...\n", prefix, chn);
    else
        tk_log_error("%s!!!!!!!!!!!! request IDR fail, error:%x\n", prefix, (unsigned)ret);
}

void run_control(void)
{
    std::lock_guard<std::mutex> lock(ctrl_mu);
    int code = ctrl_code;
    if (code == TK_HDI_VENC_CTRL_NONE)
        return;
    ctrl_code = TK_HDI_VENC_CTRL_NONE;
    if (code == TK_HDI_VENC_CTRL_RECREATE) {
        tk_venc_recreate();
        return;
    }
    int codec = code == TK_HDI_VENC_CTRL_H264 ? TK_HDI_CODEC_H264 : TK_HDI_CODEC_H265;
    if (tk_hdi_venc_ctrl_cb fn = ctrl_cb.load())
        fn(codec);
    else
        tk_log_error("venc control %d: no control callback", codec);
}

// 1 when the stream should get an IDR picture now.
int QZ_VENC_IsRequestIFrame(int group, int stream)
{
    if (group != 0 || stream < 0 || stream > 1 || !idr_flag[stream])
        return 0;
    uint8_t left = idr_countdown[stream];
    if (left > 0) {
        idr_countdown[stream] = --left;
        tk_log_info("QZ_VENC_IsRequestIFrame(nCh = %d nMin = %d) (request I Frame)== (%d)\n", stream, left, 1);
        return 1;
    }
    idr_flag[stream] = 0;
    idr_countdown[stream] = 0;
    return 0;
}

// 1 readable, 0 time-out, -1 error. A signal does not cut the wait short.
int wait_picture(int fd)
{
    uint64_t end = tk_monotonic_ms() + kWaitMs;
    for (;;) {
        uint64_t now = tk_monotonic_ms();
        struct pollfd p = {fd, POLLIN, 0};
        int n = poll(&p, 1, now < end ? (int)(end - now) : 0);
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 ? -1 : n > 0 ? 1 : 0;
    }
}

enum take_result { TAKE_NEXT, TAKE_DELIVER, TAKE_END };

// A channel's reading state, kept by its thread.
struct stream_reader {
    int handle;
    MI_U32 chn;
    std::vector<MI_VENC_Pack_t> packs;
    std::vector<uint8_t> buffer; // grown, never shrunk; reused for every frame
    unsigned frames = 0;         // main channel: frames since the QP bounds were last set
    tk_hdi_frame record{};
};

MI_S32 release(stream_reader &r, MI_VENC_Stream_t &s)
{
    MI_S32 ret = MI_VENC_ReleaseStream(r.chn, &s);
    if (ret != MI_SUCCESS) {
        tk_log_error("!!!!!! MI_VENC_ReleaseStream  error {%s_%d}\n", __func__, __LINE__);
        tk_syslog(0, "!!!!!! MI_VENC_ReleaseStream  error {%s_%d}\n", __func__, __LINE__);
    }
    return ret;
}

// Main channel: a picture this large is dropped, the QP bounds go up and an IDR
// picture restarts the stream; after 1200 pictures the bounds come back down.
take_result guard_size(stream_reader &r, MI_VENC_Stream_t &s, uint32_t total, bool key)
{
    if (r.chn != kMainChn)
        return TAKE_DELIVER;
    if (total >= kLargeFrame) {
        tk_log_error("!!!!!!!!!!! (QZ_VENC_Block_GetStream)data more %u %u\n", total, key ? 1u : 0u);
        tk_syslog(0, "!!!!!!!!!!! (QZ_VENC_Block_GetStream)data more %u %u\n", total, key ? 1u : 0u);
        tk_hdi_venc_set_rc(1, 48, 43, 48, 43);
        if (release(r, s) != MI_SUCCESS)
            return TAKE_END;
        request_idr(r.chn, "lost ");
        r.frames = 0;
        return TAKE_NEXT;
    }
    if (++r.frames == kQpRestoreFrames) {
        tk_hdi_venc_set_rc(1, 48, 30, 48, 30);
        r.frames = 0;
    }
    return TAKE_DELIVER;
}

// Takes the waiting picture into the reader's record.
take_result take_picture(stream_reader &r)
{
    // The channels are not destroyed under a picture this thread holds.
    std::shared_lock<std::shared_mutex> lock(tk_hdi_venc_picture_lock());
    MI_VENC_ChnStat_t stat;
    if (MI_VENC_Query(r.chn, &stat) != MI_SUCCESS || stat.u32CurPacks == 0) {
        count_failure(r.chn);
        return TAKE_NEXT;
    }
    if (r.chn == kMainChn)
        fail_count = 0;
    // Room for a few more packs, should a larger picture come first.
    r.packs.resize(stat.u32CurPacks + 8);
    MI_VENC_Stream_t s = {r.packs.data(), (MI_U32)r.packs.size(), 0};
    if (MI_VENC_GetStream(r.chn, &s, kGetStreamMs) != MI_SUCCESS) {
        tk_log_error("!!!!!! get venc stream error{%s_%d}\n", __func__, __LINE__);
        tk_syslog(0, "!!!!!! get venc stream error{%s_%d}\n", __func__, __LINE__);
        return TAKE_NEXT;
    }
    uint32_t total = 0;
    for (MI_U32 i = 0; i < s.u32PackCount; i++)
        total += s.pstPack[i].u32Len;
    bool key = s.pstPack[0].eType != E_MI_VENC_NALU_PSLICE;
    take_result t = guard_size(r, s, total, key);
    if (t != TAKE_DELIVER)
        return t;
    if (r.buffer.size() < total) {
        tk_log_info("### change buf  {%s_%d} %u-%u\n", __func__, __LINE__, (unsigned)r.buffer.size(), total);
        r.buffer.resize(total);
    }
    uint32_t len = 0;
    for (MI_U32 i = 0; i < s.u32PackCount; i++) {
        const MI_VENC_Pack_t &p = s.pstPack[i];
        if (p.u32Offset < p.u32Len) {
            memcpy(r.buffer.data() + len, p.pu8Addr + p.u32Offset, p.u32Len - p.u32Offset);
            len += p.u32Len - p.u32Offset;
        }
    }
    int codec = tk_hdi_venc_frame_codec();
    r.record.handle = r.handle;
    r.record.frame_type = key ? TK_HDI_FRAME_KEY : TK_HDI_FRAME_P;
    r.record.data = r.buffer.data();
    r.record.len = len;
    r.record.pts = s.pstPack[0].u64PTS / 1000;
    r.record.codec = codec;
    if (key)
        tk_log_info(codec == TK_HDI_CODEC_H265 ? "H265 IDR venc_chn=[%d] time=[%llu]\n"
                                               : "H264 IDR venc_chn=[%d] time=[%llu]\n",
                    (int)r.chn, (unsigned long long)r.record.pts);
    return release(r, s) == MI_SUCCESS ? TAKE_DELIVER : TAKE_END;
}

} // namespace

void tk_hdi_venc_task_proc(void *arg)
{
    int handle = (int)(intptr_t)arg;
    tk_hdi_venc_thread_handle = handle;
    {
        std::lock_guard<std::mutex> lock(ctrl_mu);
        ctrl_code = TK_HDI_VENC_CTRL_NONE;
    }
    tk_hdi_venc_info *e = tk_hdi_venc_entry(handle);
    if (!e)
        return;
    stream_reader r;
    r.handle = handle;
    r.chn = tk_hdi_venc_chn_of(handle);
    int fd = MI_VENC_GetFd(r.chn);
    if (fd < 0) {
        tk_log_error("venc handle %d: no descriptor for channel %u (0x%x)", handle, r.chn, (unsigned)fd);
        return;
    }
    while (e->run == 1) {
        if (!tk_hdi_venc_inited()) {
            tk_syslog(0, "!!!!!! tk_hdi_venc_is_uninit_p  {%s_%d}\n", __func__, __LINE__);
            break;
        }
        run_control();
        int ready = wait_picture(fd);
        if (ready < 0) {
            tk_log_error("select failed! handle: %d\n", handle);
            tk_syslog(0, "!!!!!! venc select error {%s_%d}\n", __func__, __LINE__);
            break;
        }
        if (ready == 0) {
            tk_log_error("get venc stream time out, exit thread, handle:%d,uTimeOutCount=%d venc_chn=%d s32Fd=%d "
                         "_venc_time_out=%d\n",
                         handle, (int)fail_count.load(), (int)r.chn, fd, stalled.load());
            count_failure(r.chn);
            continue;
        }
        take_result t = take_picture(r);
        if (t == TAKE_END)
            break;
        if (t == TAKE_NEXT)
            continue;
        if (tk_hdi_frame_cb fn = e->callback.load())
            fn(&r.record);
        if (QZ_VENC_IsRequestIFrame(0, (int)r.chn - 1))
            request_idr(r.chn, "");
    }
    if (MI_VENC_CloseFd(r.chn) != MI_SUCCESS)
        tk_log_error("!!!!!! MI_VENC_CloseFd error{%s_%d}\n", __func__, __LINE__);
}

int tk_hdi_venc_request_flags_set(int group, int stream, int n)
{
    if (group != 0 || stream < 0 || stream > 1)
        return -1;
    idr_countdown[stream] = (uint8_t)(n >= 1 && n <= 5 ? n : 2);
    idr_flag[stream] = 1;
    return 0;
}

int tk_hdi_venc_acquire_iframe(int stream)
{
    if (tk_hdi_venc_request_flags_set(0, stream, 1) != 0) {
        tk_log_error("!!!!!!!!!!!! request IDR fail, error!!!!!\n");
        return TK_ERR_FAIL;
    }
    return 0;
}

void tk_hdi_venc_ctrl_set(int code)
{
    std::lock_guard<std::mutex> lock(ctrl_mu);
    ctrl_code = code;
}

void tk_hdi_venc_set_ctrl_callback(tk_hdi_venc_ctrl_cb fn)
{
    ctrl_cb = fn;
}

int tk_hdi_venc_timeout_get(void)
{
    return stalled;
}
