// Encoder channels: each channel encodes on a thread of its own, as the chip's
// encoder works beside its sensor, so an expensive picture (a key picture, a
// re-opened encoder) delays neither the sensor nor the other channels; it only
// lets a few pictures wait at the channel's input. A host too slow to encode in
// real time holds the sensor back at a full input instead (the sensor then takes
// fewer pictures, each still whole and in order). Encoded pictures wait in a
// short queue; while it is full the pictures that come in are not encoded, as on
// the chip, so a reader that fell behind still gets a stream it can decode.
// A channel number's select descriptor is an eventfd that is readable while a
// picture waits.
#include "mi_venc.h"
#include "misim.h"
#include "misim_encoder.h"
#include "misim_internal.h"

#include <condition_variable>
#include <deque>
#include <malloc.h>
#include <sys/eventfd.h>
#include <thread>
#include <time.h>
#include <unistd.h>

// Whether a sanitizer's allocator replaces glibc's malloc in this build.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TK_SANITIZED_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define TK_SANITIZED_ALLOCATOR 1
#endif
#endif
#ifndef TK_SANITIZED_ALLOCATOR
#define TK_SANITIZED_ALLOCATOR 0
#endif

namespace misim {

namespace {

const size_t kQueueDepth = 8;
// Pictures waiting to be encoded: room for a key picture that costs several
// picture times (a third of a second); a fuller input holds the sensor back.
const size_t kInputDepth = 8;

struct Input {
    FramePtr frame;
    unsigned inject; // padded size asked for this picture, or 0
};

struct Channel {
    explicit Channel(MI_U32 number) : n(number) {}
    const MI_U32 n;
    std::mutex mu;
    std::condition_variable cv;      // readers: a picture is out, or the channel is gone
    std::condition_variable work_cv; // encoder thread: a picture came in, or the channel is gone
    std::condition_variable room_cv; // sensor: the input has room, or takes no more pictures
    bool alive = true;
    MI_VENC_ChnAttr_t attr{};
    MI_VENC_RcParam_t rc{};
    MI_VENC_InputSourceConfig_t input{};
    bool recv = false;
    bool idr = false;
    bool reopen = true;   // the encoder starts anew at its next picture
    bool new_rate = false; // only the maximum bitrate changed
    unsigned long dropped = 0; // pictures not encoded while the output was full
    std::deque<Input> in;
    std::deque<AuPtr> queue;
    std::vector<AuPtr> held;
    std::thread worker;
};
using ChannelPtr = std::shared_ptr<Channel>;

struct Venc {
    ChannelPtr chn[MI_VENC_MAX_CHN];
    bool stall[MI_VENC_MAX_CHN] = {};
    unsigned inject_size[MI_VENC_MAX_CHN] = {};
    std::mutex fd_mu; // leaf lock for the descriptors
    int fd[MI_VENC_MAX_CHN];
    Venc()
    {
        for (int &f : fd)
            f = -1;
    }
};

Venc &venc()
{
    static Venc &v = *new Venc; // outlives threads still running at exit
    return v;
}

ChannelPtr channel(MI_U32 n)
{
    std::lock_guard<std::recursive_mutex> lock(sim_mutex());
    return n < MI_VENC_MAX_CHN ? venc().chn[n] : nullptr;
}

// Runs op on channel n under the channel's lock; MI_ERR_UNEXIST when there is none.
template <typename Op> MI_S32 on_channel(MI_U32 n, Op op)
{
    ChannelPtr c = channel(n);
    if (!c)
        return MI_ERR_UNEXIST;
    std::lock_guard<std::mutex> lock(c->mu);
    return op(*c);
}

// Makes the descriptor readable exactly while pictures wait. Called with the
// channel's lock held.
void sync_fd(MI_U32 n, bool pending)
{
    std::lock_guard<std::mutex> lock(venc().fd_mu);
    int fd = venc().fd[n];
    if (fd < 0)
        return;
    uint64_t v;
    while (read(fd, &v, sizeof v) == (ssize_t)sizeof v) {
    }
    if (pending) {
        v = 1;
        if (write(fd, &v, sizeof v) != (ssize_t)sizeof v)
            log("venc %u: eventfd write failed", n);
    }
}

bool is_h26x(MI_VENC_ModType_e t) { return t == E_MI_VENC_MODTYPE_H264E || t == E_MI_VENC_MODTYPE_H265E; }

const MI_VENC_AttrH26x_t &h26x(const MI_VENC_ChnAttr_t &a)
{
    return a.stVeAttr.eType == E_MI_VENC_MODTYPE_H264E ? a.stVeAttr.stAttrH264e : a.stVeAttr.stAttrH265e;
}

const MI_VENC_AttrVbr_t &vbr(const MI_VENC_ChnAttr_t &a)
{
    return a.stVeAttr.eType == E_MI_VENC_MODTYPE_H264E ? a.stRcAttr.stAttrH264Vbr : a.stRcAttr.stAttrH265Vbr;
}

MI_S32 check_attr(const MI_VENC_ChnAttr_t &a)
{
    MI_VENC_ModType_e t = a.stVeAttr.eType;
    if (is_h26x(t)) {
        const MI_VENC_AttrH26x_t &v = h26x(a);
        MI_VENC_RcMode_e want = t == E_MI_VENC_MODTYPE_H264E ? E_MI_VENC_RC_MODE_H264VBR : E_MI_VENC_RC_MODE_H265VBR;
        const MI_VENC_AttrVbr_t &r = vbr(a);
        if (v.u32PicWidth < 16 || v.u32PicHeight < 16 || v.u32PicWidth > v.u32MaxPicWidth ||
            v.u32PicHeight > v.u32MaxPicHeight || (v.u32PicWidth & 1) || (v.u32PicHeight & 1) ||
            a.stRcAttr.eRcMode != want || r.u32Gop == 0 || r.u32SrcFrmRateNum == 0 || r.u32MaxBitRate == 0)
            return MI_ERR_ILLEGAL_PARAM;
        return MI_SUCCESS;
    }
    if (t == E_MI_VENC_MODTYPE_JPEGE) {
        const MI_VENC_AttrJpeg_t &j = a.stVeAttr.stAttrJpeg;
        if (j.u32PicWidth < 16 || j.u32PicHeight < 16 || j.u32PicWidth > j.u32MaxPicWidth ||
            j.u32PicHeight > j.u32MaxPicHeight || a.stRcAttr.eRcMode != E_MI_VENC_RC_MODE_MJPEGFIXQP)
            return MI_ERR_ILLEGAL_PARAM;
        return MI_SUCCESS;
    }
    return MI_ERR_NOT_SUPPORT;
}

EncoderConfig encoder_config(const MI_VENC_ChnAttr_t &a)
{
    EncoderConfig c{};
    c.type = a.stVeAttr.eType;
    if (is_h26x(c.type)) {
        const MI_VENC_AttrVbr_t &r = vbr(a);
        c.width = (int)h26x(a).u32PicWidth;
        c.height = (int)h26x(a).u32PicHeight;
        c.fps = (int)(r.u32SrcFrmRateNum / (r.u32SrcFrmRateDen ? r.u32SrcFrmRateDen : 1));
        c.gop = (int)r.u32Gop;
        c.bitrate_bps = (int)r.u32MaxBitRate;
        c.qmin = (int)r.u32MinQp;
        c.qmax = (int)r.u32MaxQp;
    } else {
        c.width = (int)a.stVeAttr.stAttrJpeg.u32PicWidth;
        c.height = (int)a.stVeAttr.stAttrJpeg.u32PicHeight;
        c.fps = (int)a.stRcAttr.stAttrMjpegFixQp.u32SrcFrmRateNum;
        c.qfactor = (int)a.stRcAttr.stAttrMjpegFixQp.u32Qfactor;
    }
    return c;
}

// Waits for a picture; false on time-out (ms -1: no limit).
bool wait_picture(Channel &c, std::unique_lock<std::mutex> &lock, MI_S32 ms)
{
    auto ready = [&c] { return !c.queue.empty() || !c.alive; };
    if (ms < 0)
        c.cv.wait(lock, ready);
    else
        c.cv.wait_for(lock, std::chrono::milliseconds(ms), ready);
    return !c.queue.empty();
}

bool stalled(MI_U32 n)
{
    std::lock_guard<std::recursive_mutex> lock(sim_mutex());
    return venc().stall[n];
}

// What the encoder thread takes from the channel for one picture.
struct Job {
    Input input;
    EncoderConfig cfg;
    bool reopen, new_rate, idr;
};

// Waits for the next picture to encode; false when the channel is gone. Called
// with the channel's lock held.
bool next_job(Channel &c, std::unique_lock<std::mutex> &lock, Job *job)
{
    for (;;) {
        c.work_cv.wait(lock, [&c] { return !c.in.empty() || !c.alive; });
        if (!c.alive)
            return false;
        job->input = std::move(c.in.front());
        c.in.pop_front();
        c.room_cv.notify_all();
        if (c.queue.size() < kQueueDepth)
            break;
        c.dropped++;
    }
    job->cfg = encoder_config(c.attr);
    job->reopen = c.reopen;
    job->new_rate = c.new_rate;
    job->idr = c.idr;
    c.reopen = c.new_rate = c.idr = false;
    return true;
}

// Closes an encoder and gives what it held back to the system. An encoder's
// buffers are tens of megabytes freed into the arena of the thread that ran it;
// the allocator keeps them there, so every re-created encoder (a day/night
// switch, a settings change) would leave the program that much bigger.
// A sanitizer's allocator stands in for glibc's, which then holds nothing to
// trim: there the first malloc_trim would set glibc's heap up on this thread,
// and two channels doing so at once leave it miscounted, so that glibc aborts
// at a later thread exit.
void close_encoder(std::unique_ptr<Encoder> &enc)
{
    if (!enc)
        return;
    enc.reset();
#if !TK_SANITIZED_ALLOCATOR
    malloc_trim(0);
#endif
}

// Encodes one picture outside the channel's lock; the encoder belongs to this
// thread alone. Null when nothing came out.
AuPtr encode_job(Channel &c, std::unique_ptr<Encoder> &enc, const Job &job)
{
    const EncoderConfig &cfg = job.cfg;
    if (enc && !job.reopen && job.new_rate && !enc->set_bitrate(cfg.bitrate_bps))
        close_encoder(enc);
    if (!enc || job.reopen) {
        close_encoder(enc); // before the new one, which would otherwise sit beside it
        enc = Encoder::open(cfg);
        if (!enc) {
            log("venc %u: encoder for %dx%d does not open", c.n, cfg.width, cfg.height);
            return nullptr;
        }
    }
    // A port of another size than the channel's: the picture is drawn anew at the
    // channel's size rather than refused, so a resize in progress keeps running.
    const FramePtr &f = job.input.frame;
    FramePtr pic = f->w == cfg.width && f->h == cfg.height ? f : render(f->scene, cfg.width, cfg.height);
    AuPtr au = enc->encode(*pic, job.idr);
    unsigned inject = job.input.inject;
    if (au && inject && (!is_h26x(cfg.type) || !pad_au(*au, cfg.type, inject)))
        log("venc %u: picture of %zu bytes is not padded to %u", c.n, au->data.size(), inject);
    return au;
}

void encoder_thread(ChannelPtr c)
{
    std::unique_ptr<Encoder> enc;
    std::unique_lock<std::mutex> lock(c->mu);
    Job job;
    while (next_job(*c, lock, &job)) {
        lock.unlock();
        AuPtr au = encode_job(*c, enc, job);
        job.input.frame.reset();
        if (stalled(c->n))
            au.reset(); // a picture taken before the stall does not come out either
        lock.lock();
        if (!au) {
            // Not given out: what the picture was to carry goes to the next one.
            c->idr = c->idr || job.idr;
            c->reopen = c->reopen || !enc;
            continue;
        }
        if (!c->alive)
            break;
        c->queue.push_back(au);
        sync_fd(c->n, true);
        c->cv.notify_all();
    }
    lock.unlock();
    close_encoder(enc);
}

// Ends a channel's encoder thread; called with no lock held.
void join_encoder(Channel &c)
{
    std::thread t;
    {
        std::lock_guard<std::mutex> lock(c.mu);
        c.alive = false;
        t.swap(c.worker);
    }
    c.work_cv.notify_all();
    c.room_cv.notify_all();
    c.cv.notify_all();
    if (t.joinable() && t.get_id() != std::this_thread::get_id())
        t.join();
    else if (t.joinable())
        t.detach();
}

// Encoder threads still running when the program ends stop before the
// libraries they use go away.
void stop_encoders_at_exit(void)
{
    std::vector<ChannelPtr> all;
    {
        std::lock_guard<std::recursive_mutex> lock(sim_mutex());
        for (ChannelPtr &c : venc().chn)
            if (c)
                all.push_back(c);
    }
    for (ChannelPtr &c : all)
        join_encoder(*c);
}

} // namespace

// Called by the sensor's thread: the picture only waits at the channel's input.
// A full input holds the sensor until the encoder has taken a picture.
void venc_push(MI_U32 n, const FramePtr &f)
{
    ChannelPtr c = channel(n);
    if (!c)
        return;
    bool stalled;
    unsigned inject = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(sim_mutex());
        stalled = venc().stall[n];
        if (!stalled)
            std::swap(inject, venc().inject_size[n]);
    }
    if (stalled)
        return;
    {
        std::unique_lock<std::mutex> lock(c->mu);
        c->room_cv.wait(lock, [&c] { return c->in.size() < kInputDepth || !c->alive || !c->recv; });
        if (!c->alive || !c->recv)
            return;
        c->in.push_back(Input{f, inject});
    }
    c->work_cv.notify_one();
}

} // namespace misim

using namespace misim;

extern "C" {

#define MISIM_VENC_CHN(n)                                                                          \
    do {                                                                                           \
        if ((n) >= MI_VENC_MAX_CHN)                                                                \
            return MI_ERR_INVALID_CHNID;                                                           \
    } while (0)

MI_S32 MI_VENC_CreateChn(MI_U32 u32Chn, const MI_VENC_ChnAttr_t *pstAttr)
{
    MISIM_ENTER();
    MISIM_VENC_CHN(u32Chn);
    if (!pstAttr)
        return MI_ERR_NULL_PTR;
    if (MI_S32 e = check_attr(*pstAttr))
        return e;
    static std::once_flag once;
    std::call_once(once, [] {
        venc();
        atexit(stop_encoders_at_exit);
    });
    std::lock_guard<std::recursive_mutex> lock(sim_mutex());
    if (venc().chn[u32Chn])
        return MI_ERR_EXIST;
    auto c = std::make_shared<Channel>(u32Chn);
    c->attr = *pstAttr;
    c->worker = std::thread(encoder_thread, c);
    venc().chn[u32Chn] = c;
    return MI_SUCCESS;
}

MI_S32 MI_VENC_DestroyChn(MI_U32 u32Chn)
{
    MISIM_ENTER();
    MISIM_VENC_CHN(u32Chn);
    ChannelPtr c;
    {
        std::lock_guard<std::recursive_mutex> lock(sim_mutex());
        c = venc().chn[u32Chn];
        if (!c)
            return MI_ERR_UNEXIST;
        std::lock_guard<std::mutex> clock(c->mu);
        if (c->recv)
            return MI_ERR_BUSY;
        venc().chn[u32Chn].reset();
        c->alive = false;
        c->queue.clear();
        c->in.clear();
        sync_fd(u32Chn, false);
    }
    join_encoder(*c);
    return MI_SUCCESS;
}

MI_S32 MI_VENC_GetChnDevid(MI_U32 u32Chn, MI_U32 *pu32Devid)
{
    MISIM_ENTER();
    MISIM_VENC_CHN(u32Chn);
    if (!pu32Devid)
        return MI_ERR_NULL_PTR;
    return on_channel(u32Chn, [&](Channel &c) -> MI_S32 {
        *pu32Devid = c.attr.stVeAttr.eType == E_MI_VENC_MODTYPE_JPEGE ? 1 : 0;
        return MI_SUCCESS;
    });
}

MI_S32 MI_VENC_SetInputSourceConfig(MI_U32 u32Chn, const MI_VENC_InputSourceConfig_t *pstConfig)
{
    MISIM_ENTER();
    MISIM_VENC_CHN(u32Chn);
    if (!pstConfig)
        return MI_ERR_NULL_PTR;
    if (pstConfig->eInputSrcBufferMode > E_MI_VENC_INPUT_MODE_RING_HALF_FRM)
        return MI_ERR_ILLEGAL_PARAM;
    return on_channel(u32Chn, [&](Channel &c) -> MI_S32 {
        c.input = *pstConfig;
        return MI_SUCCESS;
    });
}

static MI_S32 set_recv(MI_U32 n, bool on)
{
    return on_channel(n, [&](Channel &c) -> MI_S32 {
        c.recv = on;
        c.room_cv.notify_all();
        return MI_SUCCESS;
    });
}

MI_S32 MI_VENC_StartRecvPic(MI_U32 u32Chn)
{
    MISIM_ENTER();
    MISIM_VENC_CHN(u32Chn);
    return set_recv(u32Chn, true);
}

MI_S32 MI_VENC_StopRecvPic(MI_U32 u32Chn)
{
    MISIM_ENTER();
    MISIM_VENC_CHN(u32Chn);
    return set_recv(u32Chn, false);
}

MI_S32 MI_VENC_GetChnAttr(MI_U32 u32Chn, MI_VENC_ChnAttr_t *pstAttr)
{
    MISIM_ENTER();
    MISIM_VENC_CHN(u32Chn);
    if (!pstAttr)
        return MI_ERR_NULL_PTR;
    return on_channel(u32Chn, [&](Channel &c) -> MI_S32 {
        *pstAttr = c.attr;
        return MI_SUCCESS;
    });
}

MI_S32 MI_VENC_SetChnAttr(MI_U32 u32Chn, const MI_VENC_ChnAttr_t *pstAttr)
{
    MISIM_ENTER();
    MISIM_VENC_CHN(u32Chn);
    if (!pstAttr)
        return MI_ERR_NULL_PTR;
    if (MI_S32 e = check_attr(*pstAttr))
        return e;
    return on_channel(u32Chn, [&](Channel &c) -> MI_S32 {
        if (pstAttr->stVeAttr.eType != c.attr.stVeAttr.eType)
            return MI_ERR_NOT_SUPPORT;
        EncoderConfig before = encoder_config(c.attr), after = encoder_config(*pstAttr);
        c.attr = *pstAttr;
        if (before == after)
            return MI_SUCCESS;
        // A new rate alone is taken live where the encoder can; anything else
        // re-opens the encoder, which starts again with an IDR picture.
        before.bitrate_bps = after.bitrate_bps;
        if (before == after)
            c.new_rate = true;
        else
            c.reopen = true;
        return MI_SUCCESS;
    });
}

MI_S32 MI_VENC_GetRcParam(MI_U32 u32Chn, MI_VENC_RcParam_t *pstParam)
{
    MISIM_ENTER();
    MISIM_VENC_CHN(u32Chn);
    if (!pstParam)
        return MI_ERR_NULL_PTR;
    return on_channel(u32Chn, [&](Channel &c) -> MI_S32 {
        *pstParam = c.rc;
        return MI_SUCCESS;
    });
}

MI_S32 MI_VENC_SetRcParam(MI_U32 u32Chn, const MI_VENC_RcParam_t *pstParam)
{
    MISIM_ENTER();
    MISIM_VENC_CHN(u32Chn);
    if (!pstParam)
        return MI_ERR_NULL_PTR;
    const MI_VENC_ParamVbr_t &p = pstParam->stParamH264Vbr;
    if (p.u32MaxIQp > 51 || p.u32MinIQp > p.u32MaxIQp)
        return MI_ERR_ILLEGAL_PARAM;
    return on_channel(u32Chn, [&](Channel &c) -> MI_S32 {
        if (!is_h26x(c.attr.stVeAttr.eType))
            return MI_ERR_NOT_SUPPORT;
        c.rc = *pstParam;
        return MI_SUCCESS;
    });
}

MI_S32 MI_VENC_GetFd(MI_U32 u32Chn)
{
    MISIM_ENTER();
    MISIM_VENC_CHN(u32Chn);
    ChannelPtr c = channel(u32Chn);
    std::unique_lock<std::mutex> clock;
    if (c)
        clock = std::unique_lock<std::mutex>(c->mu);
    {
        std::lock_guard<std::mutex> lock(venc().fd_mu);
        if (venc().fd[u32Chn] < 0)
            venc().fd[u32Chn] = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (venc().fd[u32Chn] < 0)
            return (MI_S32)MI_ERR_NOMEM;
    }
    sync_fd(u32Chn, c && !c->queue.empty());
    std::lock_guard<std::mutex> lock(venc().fd_mu);
    return venc().fd[u32Chn];
}

MI_S32 MI_VENC_CloseFd(MI_U32 u32Chn)
{
    MISIM_ENTER();
    MISIM_VENC_CHN(u32Chn);
    std::lock_guard<std::mutex> lock(venc().fd_mu);
    if (venc().fd[u32Chn] < 0)
        return MI_ERR_UNEXIST;
    close(venc().fd[u32Chn]);
    venc().fd[u32Chn] = -1;
    return MI_SUCCESS;
}

MI_S32 MI_VENC_Query(MI_U32 u32Chn, MI_VENC_ChnStat_t *pstStat)
{
    MISIM_ENTER();
    MISIM_VENC_CHN(u32Chn);
    if (!pstStat)
        return MI_ERR_NULL_PTR;
    return on_channel(u32Chn, [&](Channel &c) -> MI_S32 {
        *pstStat = MI_VENC_ChnStat_t{};
        for (auto &au : c.queue)
            pstStat->u32LeftStreamBytes += (MI_U32)au->data.size();
        pstStat->u32LeftStreamFrames = pstStat->u32LeftPics = (MI_U32)c.queue.size();
        pstStat->u32CurPacks = c.queue.empty() ? 0 : (MI_U32)c.queue.front()->packs.size();
        return MI_SUCCESS;
    });
}

MI_S32 MI_VENC_GetStream(MI_U32 u32Chn, MI_VENC_Stream_t *pstStream, MI_S32 s32MilliSec)
{
    MISIM_ENTER();
    MISIM_VENC_CHN(u32Chn);
    if (!pstStream || !pstStream->pstPack)
        return MI_ERR_NULL_PTR;
    ChannelPtr c = channel(u32Chn);
    if (!c)
        return MI_ERR_UNEXIST;
    std::unique_lock<std::mutex> lock(c->mu);
    if (!wait_picture(*c, lock, s32MilliSec))
        return c->alive ? MI_ERR_BUF_EMPTY : MI_ERR_UNEXIST;
    AuPtr au = c->queue.front();
    if (pstStream->u32PackCount < au->packs.size())
        return MI_ERR_ILLEGAL_PARAM;
    c->queue.pop_front();
    c->held.push_back(au);
    sync_fd(u32Chn, !c->queue.empty());
    for (size_t i = 0; i < au->packs.size(); i++) {
        MI_VENC_Pack_t &p = pstStream->pstPack[i];
        p.pu8Addr = au->data.data() + au->packs[i].off;
        p.u32Len = au->packs[i].len;
        p.u32Offset = 0;
        p.eType = au->packs[i].type;
        p.u64PTS = au->pts_us;
        p.bFrameEnd = i + 1 == au->packs.size();
    }
    pstStream->u32PackCount = (MI_U32)au->packs.size();
    pstStream->u32Seq = au->seq;
    return MI_SUCCESS;
}

MI_S32 MI_VENC_ReleaseStream(MI_U32 u32Chn, MI_VENC_Stream_t *pstStream)
{
    MISIM_ENTER();
    MISIM_VENC_CHN(u32Chn);
    if (!pstStream || !pstStream->pstPack)
        return MI_ERR_NULL_PTR;
    const uint8_t *addr = pstStream->pstPack[0].pu8Addr;
    return on_channel(u32Chn, [&](Channel &c) -> MI_S32 {
        for (auto it = c.held.begin(); it != c.held.end(); ++it) {
            const uint8_t *base = (*it)->data.data();
            if (addr >= base && addr < base + (*it)->data.size()) {
                c.held.erase(it);
                return MI_SUCCESS;
            }
        }
        return MI_ERR_ILLEGAL_PARAM;
    });
}

MI_S32 MI_VENC_RequestIdr(MI_U32 u32Chn, MI_BOOL bInstant)
{
    MISIM_ENTER();
    MISIM_VENC_CHN(u32Chn);
    return on_channel(u32Chn, [&](Channel &c) -> MI_S32 {
        if (!is_h26x(c.attr.stVeAttr.eType))
            return MI_ERR_NOT_SUPPORT;
        c.idr = true;
        return MI_SUCCESS;
    });
}

int misim_venc_stall(int chn, int on)
{
    if (chn < 0 || chn >= MI_VENC_MAX_CHN)
        return -1;
    std::lock_guard<std::recursive_mutex> lock(sim_mutex());
    venc().stall[chn] = on != 0;
    return 0;
}

unsigned long misim_venc_dropped(int chn)
{
    if (chn < 0 || chn >= MI_VENC_MAX_CHN)
        return 0;
    ChannelPtr c = channel((MI_U32)chn);
    if (!c)
        return 0;
    std::lock_guard<std::mutex> lock(c->mu);
    return c->dropped;
}

int misim_venc_inject_size(int chn, unsigned bytes)
{
    if (chn < 0 || chn >= MI_VENC_MAX_CHN)
        return -1;
    std::lock_guard<std::recursive_mutex> lock(sim_mutex());
    venc().inject_size[chn] = bytes;
    return 0;
}

} // extern "C"
