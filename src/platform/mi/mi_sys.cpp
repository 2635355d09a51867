// System unit: bindings and picture delivery between units, caller queues of
// output ports, private pools, the media heap and the time stamp clock.
#include "mi_sys.h"
#include "misim.h"
#include "misim_internal.h"

#include "board_sim.h"
#include "tk_wallclock.h"

#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>

namespace misim {

namespace {

// Budget shared by private pools and MMA blocks: pool_bytes plus mma_bytes may not exceed 256 MiB.
const uint64_t kHeapSize = 256ull << 20; // "mma_heap_name0"
// MI_SYS_ConfigPrivateMMAPool requires exactly this name. MI_SYS_MMA_Alloc also accepts a null or
// empty name.
const char *kHeapName = "mma_heap_name0";

// One source-to-destination link. The in field counts pictures offered from src, and deliver uses
// it together with src_fps and dst_fps to drop pictures. type and param are stored but not read by
// the shown code.
struct Binding {
    MI_SYS_ChnPort_t src, dst;
    MI_U32 src_fps, dst_fps;
    MI_SYS_BindType_e type;
    MI_U32 param;
    uint64_t in = 0;
};

// A caller queue. user_depth is how many buffers the caller may hold at once, and 0 means nothing
// is queued. queue_depth is how many pictures wait in frames, and 0 is treated as 1.
struct PortQueue {
    MI_SYS_ChnPort_t port;
    MI_U32 user_depth = 0, queue_depth = 0;
    std::deque<FramePtr> frames;
};

// A picture handed out by MI_SYS_ChnOutputPortGetBuf. The shared FramePtr keeps its pixels alive
// until MI_SYS_ChnOutputPortPutBuf, and held_frame_at searches these entries.
struct Held {
    FramePtr frame;
    MI_SYS_ChnPort_t port;
};

struct Pool {
    MI_SYS_GlobalPrivPoolConfig_t cfg;
};

struct MmaBlock {
    void *mem;
    MI_U32 size;
};

// next_handle starts at 1, and each GetBuf takes the next handle. next_phy advances by each MMA
// block's size rounded up to 4 KiB.
struct Sys {
    bool inited = false;
    int64_t pts_offset_us = 0;
    std::vector<Binding> bindings;
    std::vector<PortQueue> queues;
    std::map<MI_SYS_BUF_HANDLE, Held> held;
    MI_SYS_BUF_HANDLE next_handle = 1;
    std::vector<Pool> pools;
    uint64_t pool_bytes = 0;
    std::map<MI_PHY, MmaBlock> mma;
    uint64_t mma_bytes = 0;
    MI_PHY next_phy = 0x20000000;
};

Sys &sys()
{
    static Sys &s = *new Sys; // outlives threads still running at exit
    return s;
}

// Linear search. There is at most one entry per port, because MI_SYS_SetChnOutputPortDepth reuses
// an existing entry.
PortQueue *find_queue(const MI_SYS_ChnPort_t &p)
{
    for (auto &q : sys().queues)
        if (port_equal(q.port, p))
            return &q;
    return nullptr;
}

// Pool identity ignores the size, the heap name and bCreate. This lets a destroy request match the
// pool it created, and lets a create with a different size be reported as MI_ERR_EXIST.
bool pool_equal(const MI_SYS_GlobalPrivPoolConfig_t &a, const MI_SYS_GlobalPrivPoolConfig_t &b)
{
    return a.eConfigType == b.eConfigType && a.eModule == b.eModule && a.u32Devid == b.u32Devid &&
           a.u32Channel == b.u32Channel && a.u32Port == b.u32Port;
}

// Pictures bound to any module other than VENC, DIVP or VDF are dropped here. deliver calls this
// after releasing sim_mutex.
void deliver_to(const MI_SYS_ChnPort_t &dst, const FramePtr &f)
{
    switch (dst.eModId) {
    case E_MI_MODULE_ID_VENC:
        venc_push(dst.u32ChnId, f);
        break;
    case E_MI_MODULE_ID_DIVP:
        divp_push(dst.u32ChnId, f);
        break;
    case E_MI_MODULE_ID_VDF:
        vdf_push(dst.u32ChnId, f);
        break;
    default:
        break;
    }
}

} // namespace

bool port_equal(const MI_SYS_ChnPort_t &a, const MI_SYS_ChnPort_t &b)
{
    return a.eModId == b.eModId && a.u32DevId == b.u32DevId && a.u32ChnId == b.u32ChnId && a.u32PortId == b.u32PortId;
}

// The value is the monotonic clock plus the offset set by MI_SYS_InitPtsBase or MI_SYS_SyncPts.
uint64_t pts_now_us(void)
{
    return pts_at_us(tk_monotonic_us());
}

// Example: a base of 1,000,000 set at monotonic time 5,000,000 gives an offset of -4,000,000, so
// monotonic time 7,000,000 reads 3,000,000.
uint64_t pts_at_us(uint64_t monotonic_us)
{
    std::lock_guard<std::recursive_mutex> lock(sim_mutex());
    return (uint64_t)((int64_t)monotonic_us + sys().pts_offset_us);
}

// A port is wanted if it feeds any binding or has a caller queue with a nonzero user depth, so
// producers can skip work nobody takes.
bool port_wanted(const MI_SYS_ChnPort_t &src)
{
    std::lock_guard<std::recursive_mutex> lock(sim_mutex());
    for (auto &b : sys().bindings)
        if (port_equal(b.src, src))
            return true;
    PortQueue *q = find_queue(src);
    return q && q->user_depth > 0;
}

void deliver(const MI_SYS_ChnPort_t &src, const FramePtr &f)
{
    std::vector<MI_SYS_ChnPort_t> targets;
    {
        std::lock_guard<std::recursive_mutex> lock(sim_mutex());
        for (auto &b : sys().bindings) {
            if (!port_equal(b.src, src))
                continue;
            // Frame-rate reduction: pass the picture when the count of pictures
            // due at the destination rate steps up.
            uint64_t n = ++b.in;
            // A source rate of 0 counts as 1, and a destination rate of 0 means the source rate,
            // so that binding passes every picture.
            MI_U32 sf = b.src_fps ? b.src_fps : 1, df = b.dst_fps ? b.dst_fps : sf;
            // Example: source 30 and destination 10. n=1 and n=2 both give 0, matching the
            // previous value, so those pictures are skipped. n=3 gives 1 against the previous 0,
            // so that picture passes. The result is every third picture.
            if (df >= sf || n * df / sf != (n - 1) * df / sf)
                targets.push_back(b.dst);
        }
    }
    // The caller queue is filled whatever the bindings are. The pushes to destinations run after
    // the lock is released.
    port_queue_push(src, f);
    for (auto &d : targets)
        deliver_to(d, f);
}

void port_queue_push(const MI_SYS_ChnPort_t &port, const FramePtr &f)
{
    std::lock_guard<std::recursive_mutex> lock(sim_mutex());
    PortQueue *q = find_queue(port);
    // Nothing is stored for ports without a queue or with a user depth of 0.
    if (!q || q->user_depth == 0)
        return;
    q->frames.push_back(f);
    // Keeps only the newest pictures. With queue_depth 0, only the latest one stays.
    size_t keep = q->queue_depth ? q->queue_depth : 1;
    while (q->frames.size() > keep)
        q->frames.pop_front();
}

void port_queue_clear(const MI_SYS_ChnPort_t &port)
{
    std::lock_guard<std::recursive_mutex> lock(sim_mutex());
    if (PortQueue *q = find_queue(port))
        q->frames.clear();
}

// Searches only pictures a caller holds now, between GetBuf and PutBuf. The offset counts bytes
// from the start of the Y plane, so an address in the UV plane gives an offset of at least w*h.
FramePtr held_frame_at(const void *addr, size_t *offset)
{
    std::lock_guard<std::recursive_mutex> lock(sim_mutex());
    const uint8_t *a = (const uint8_t *)addr;
    for (auto &h : sys().held) {
        const uint8_t *base = h.second.frame->nv12.data();
        if (a >= base && a < base + h.second.frame->nv12.size()) {
            if (offset)
                *offset = (size_t)(a - base);
            return h.second.frame;
        }
    }
    return nullptr;
}

} // namespace misim

using namespace misim;

extern "C" {

// A second call returns success without starting anything again. The flag is set under the lock,
// but the starts run after the lock is released.
MI_S32 MI_SYS_Init(void)
{
    MISIM_ENTER();
    {
        std::lock_guard<std::recursive_mutex> lock(sim_mutex());
        if (sys().inited)
            return MI_SUCCESS;
        sys().inited = true;
    }
    board_sim_start();
    misim_ctl_start();
    pipeline_start();
    return MI_SUCCESS;
}

MI_S32 MI_SYS_Exit(void)
{
    MISIM_ENTER();
    {
        std::lock_guard<std::recursive_mutex> lock(sim_mutex());
        if (!sys().inited)
            return MI_ERR_SYS_NOTREADY;
        sys().inited = false;
    }
    // Private pools and MMA blocks are left in place; only bindings, queues and held pictures are
    // cleared.
    pipeline_stop();
    misim_ctl_stop();
    std::lock_guard<std::recursive_mutex> lock(sim_mutex());
    sys().bindings.clear();
    sys().queues.clear();
    sys().held.clear();
    return MI_SUCCESS;
}

MI_S32 MI_SYS_GetVersion(MI_SYS_Version_t *pstVersion)
{
    MISIM_ENTER();
    if (!pstVersion)
        return MI_ERR_NULL_PTR;
    // Cut to the size of u8Version.
    snprintf(pstVersion->u8Version, sizeof pstVersion->u8Version, "misim-1.0 (%s)", misim_sensor_model());
    return MI_SUCCESS;
}

MI_S32 MI_SYS_GetCurPts(MI_U64 *pu64Pts)
{
    MISIM_ENTER();
    if (!pu64Pts)
        return MI_ERR_NULL_PTR;
    *pu64Pts = pts_now_us();
    return MI_SUCCESS;
}

// Computes the same offset as MI_SYS_SyncPts, and the later of the two calls wins.
MI_S32 MI_SYS_InitPtsBase(MI_U64 u64PtsBase)
{
    MISIM_ENTER();
    std::lock_guard<std::recursive_mutex> lock(sim_mutex());
    sys().pts_offset_us = (int64_t)u64PtsBase - (int64_t)tk_monotonic_us();
    return MI_SUCCESS;
}

MI_S32 MI_SYS_SyncPts(MI_U64 u64Pts)
{
    MISIM_ENTER();
    std::lock_guard<std::recursive_mutex> lock(sim_mutex());
    sys().pts_offset_us = (int64_t)u64Pts - (int64_t)tk_monotonic_us();
    return MI_SUCCESS;
}

MI_S32 MI_SYS_BindChnPort2(const MI_SYS_ChnPort_t *pstSrc, const MI_SYS_ChnPort_t *pstDst, MI_U32 u32SrcFrmrate,
                           MI_U32 u32DstFrmrate, MI_SYS_BindType_e eBindType, MI_U32 u32BindParam)
{
    MISIM_ENTER();
    if (!pstSrc || !pstDst)
        return MI_ERR_NULL_PTR;
    // The three accepted bind types are stored; delivery in this unit treats them alike.
    if (eBindType != E_MI_SYS_BIND_TYPE_FRAME_BASE && eBindType != E_MI_SYS_BIND_TYPE_REALTIME &&
        eBindType != E_MI_SYS_BIND_TYPE_HW_RING)
        return MI_ERR_ILLEGAL_PARAM;
    std::lock_guard<std::recursive_mutex> lock(sim_mutex());
    if (!sys().inited)
        return MI_ERR_SYS_NOTREADY;
    // A source may feed many destinations, but each destination has one source. The stored frame
    // rates are not checked, and deliver handles 0.
    for (auto &b : sys().bindings)
        if (port_equal(b.dst, *pstDst))
            return MI_ERR_EXIST; // an input takes one source
    sys().bindings.push_back(Binding{*pstSrc, *pstDst, u32SrcFrmrate, u32DstFrmrate, eBindType, u32BindParam});
    return MI_SUCCESS;
}

MI_S32 MI_SYS_UnBindChnPort(const MI_SYS_ChnPort_t *pstSrc, const MI_SYS_ChnPort_t *pstDst)
{
    MISIM_ENTER();
    if (!pstSrc || !pstDst)
        return MI_ERR_NULL_PTR;
    std::lock_guard<std::recursive_mutex> lock(sim_mutex());
    auto &v = sys().bindings;
    // Both ports must match; unbinding a source from the wrong destination reports MI_ERR_UNEXIST.
    for (auto it = v.begin(); it != v.end(); ++it)
        if (port_equal(it->src, *pstSrc) && port_equal(it->dst, *pstDst)) {
            v.erase(it);
            return MI_SUCCESS;
        }
    return MI_ERR_UNEXIST;
}

MI_S32 MI_SYS_SetChnOutputPortDepth(const MI_SYS_ChnPort_t *pstPort, MI_U32 u32UserFrameDepth,
                                    MI_U32 u32BufQueueDepth)
{
    MISIM_ENTER();
    if (!pstPort)
        return MI_ERR_NULL_PTR;
    // A user depth of 0 is allowed. It stops new pictures from being queued and makes GetBuf fail,
    // but pictures already queued stay in frames.
    if (u32UserFrameDepth > 16 || u32BufQueueDepth > 16)
        return MI_ERR_ILLEGAL_PARAM;
    std::lock_guard<std::recursive_mutex> lock(sim_mutex());
    PortQueue *q = find_queue(*pstPort);
    if (!q) {
        // The first call for a port creates its queue.
        sys().queues.push_back(PortQueue{*pstPort});
        q = &sys().queues.back();
    }
    q->user_depth = u32UserFrameDepth;
    q->queue_depth = u32BufQueueDepth;
    return MI_SUCCESS;
}

MI_S32 MI_SYS_ConfigPrivateMMAPool(const MI_SYS_GlobalPrivPoolConfig_t *pstConfig)
{
    MISIM_ENTER();
    if (!pstConfig)
        return MI_ERR_NULL_PTR;
    if (strcmp(pstConfig->szMMAHeapName, kHeapName) != 0 || pstConfig->eModule >= E_MI_MODULE_ID_MAX)
        return MI_ERR_ILLEGAL_PARAM;
    std::lock_guard<std::recursive_mutex> lock(sim_mutex());
    auto &pools = sys().pools;
    for (auto it = pools.begin(); it != pools.end(); ++it) {
        if (!pool_equal(it->cfg, *pstConfig))
            continue;
        // A destroy request returns the pool's bytes to the heap budget.
        if (!pstConfig->bCreate) {
            sys().pool_bytes -= it->cfg.u32PrivateHeapSize;
            pools.erase(it);
            return MI_SUCCESS;
        }
        // The same request again is accepted as it stands.
        return it->cfg.u32PrivateHeapSize == pstConfig->u32PrivateHeapSize ? MI_SUCCESS : MI_ERR_EXIST;
    }
    if (!pstConfig->bCreate)
        return MI_ERR_UNEXIST;
    // Example: with 200 MiB in pools and 50 MiB in MMA blocks, a 10 MiB pool makes 260 MiB, which
    // exceeds 256 MiB, so it fails.
    if (sys().pool_bytes + sys().mma_bytes + pstConfig->u32PrivateHeapSize > kHeapSize)
        return MI_ERR_NOMEM;
    pools.push_back(Pool{*pstConfig});
    sys().pool_bytes += pstConfig->u32PrivateHeapSize;
    return MI_SUCCESS;
}

MI_S32 MI_SYS_ChnOutputPortGetBuf(const MI_SYS_ChnPort_t *pstPort, MI_SYS_BufInfo_t *pstBufInfo,
                                  MI_SYS_BUF_HANDLE *phHandle)
{
    MISIM_ENTER();
    if (!pstPort || !pstBufInfo || !phHandle)
        return MI_ERR_NULL_PTR;
    std::lock_guard<std::recursive_mutex> lock(sim_mutex());
    PortQueue *q = find_queue(*pstPort);
    // Ports the caller never gave a user depth report MI_ERR_NOT_PERM. That check comes before the
    // held-count and empty-queue checks.
    if (!q || q->user_depth == 0)
        return MI_ERR_NOT_PERM;
    // Counts the buffers from this port that are still held; once they reach user_depth, no more
    // are handed out until one is put back.
    size_t held = 0;
    for (auto &h : sys().held)
        held += port_equal(h.second.port, *pstPort);
    if (held >= q->user_depth)
        return MI_ERR_NOBUF;
    if (q->frames.empty())
        return MI_ERR_BUF_EMPTY;
    FramePtr f = q->frames.front();
    q->frames.pop_front();
    MI_SYS_BUF_HANDLE h = sys().next_handle++;
    sys().held[h] = Held{f, *pstPort};
    memset(pstBufInfo, 0, sizeof *pstBufInfo);
    pstBufInfo->u64Pts = f->pts_us;
    pstBufInfo->u32Seq = f->seq;
    MI_SYS_FrameData_t &d = pstBufInfo->stFrameData;
    // The picture is NV12, with the UV plane following the Y plane. Both planes use the width as
    // their stride.
    d.ePixelFormat = E_MI_SYS_PIXEL_FRAME_YUV_SEMIPLANAR_420;
    d.u16Width = (MI_U16)f->w;
    d.u16Height = (MI_U16)f->h;
    d.u32Stride[0] = d.u32Stride[1] = (MI_U32)f->w;
    d.pVirAddr[0] = f->y();
    d.pVirAddr[1] = f->uv();
    // The "physical" addresses are the process addresses of the planes, cast.
    d.phyAddr[0] = (MI_PHY)(uintptr_t)f->y();
    d.phyAddr[1] = (MI_PHY)(uintptr_t)f->uv();
    *phHandle = h;
    return MI_SUCCESS;
}

MI_S32 MI_SYS_ChnOutputPortPutBuf(MI_SYS_BUF_HANDLE hHandle)
{
    MISIM_ENTER();
    std::lock_guard<std::recursive_mutex> lock(sim_mutex());
    // An unknown or already returned handle reports MI_ERR_ILLEGAL_PARAM. Erasing drops this
    // reference to the picture.
    return sys().held.erase(hHandle) ? MI_SUCCESS : MI_ERR_ILLEGAL_PARAM;
}

MI_S32 MI_SYS_MMA_Alloc(const char *szHeapName, MI_U32 u32Size, MI_PHY *pPhyAddr)
{
    MISIM_ENTER();
    if (!pPhyAddr)
        return MI_ERR_NULL_PTR;
    if (u32Size == 0 || (szHeapName && szHeapName[0] && strcmp(szHeapName, kHeapName) != 0))
        return MI_ERR_ILLEGAL_PARAM;
    std::lock_guard<std::recursive_mutex> lock(sim_mutex());
    if (sys().pool_bytes + sys().mma_bytes + u32Size > kHeapSize)
        return MI_ERR_NOMEM;
    // The block comes zeroed from calloc.
    void *mem = calloc(1, u32Size);
    if (!mem)
        return MI_ERR_NOMEM;
    MI_PHY phy = sys().next_phy;
    // Rounds up to 4 KiB, so a 5000-byte block moves the next address on by 8192 and blocks do not
    // overlap.
    sys().next_phy += ((uint64_t)u32Size + 0xfff) & ~0xfffull;
    sys().mma[phy] = MmaBlock{mem, u32Size};
    sys().mma_bytes += u32Size;
    *pPhyAddr = phy;
    return MI_SUCCESS;
}

MI_S32 MI_SYS_MMA_Free(MI_PHY phyAddr)
{
    MISIM_ENTER();
    std::lock_guard<std::recursive_mutex> lock(sim_mutex());
    auto it = sys().mma.find(phyAddr);
    if (it == sys().mma.end())
        return MI_ERR_ILLEGAL_PARAM;
    // Done before free, so cutout_find stops matching addresses inside the freed block.
    cutout_forget(it->second.mem, it->second.size);
    free(it->second.mem);
    sys().mma_bytes -= it->second.size;
    sys().mma.erase(it);
    return MI_SUCCESS;
}

MI_S32 MI_SYS_Mmap(MI_PHY phyAddr, MI_U32 u32Size, void **ppVirtualAddress, MI_BOOL bCache)
{
    MISIM_ENTER();
    if (!ppVirtualAddress)
        return MI_ERR_NULL_PTR;
    std::lock_guard<std::recursive_mutex> lock(sim_mutex());
    // Finds the block with the greatest start address at or below phyAddr. An address below every
    // block fails.
    auto it = sys().mma.upper_bound(phyAddr);
    if (it == sys().mma.begin())
        return MI_ERR_ILLEGAL_PARAM;
    --it;
    uint64_t off = phyAddr - it->first;
    // The range must fit inside that one block. Example: for a block of 8192 bytes at P,
    // Mmap(P+4096, 4096) succeeds and Mmap(P+4096, 4097) fails.
    if (off + u32Size > it->second.size)
        return MI_ERR_ILLEGAL_PARAM;
    *ppVirtualAddress = (uint8_t *)it->second.mem + off;
    return MI_SUCCESS;
}

MI_S32 MI_SYS_Munmap(void *pVirtualAddress, MI_U32 u32Size)
{
    MISIM_ENTER();
    if (!pVirtualAddress)
        return MI_ERR_NULL_PTR;
    std::lock_guard<std::recursive_mutex> lock(sim_mutex());
    // Only checks that the range lies inside one block; nothing is released.
    for (auto &m : sys().mma) {
        uint8_t *base = (uint8_t *)m.second.mem;
        if ((uint8_t *)pVirtualAddress >= base && (uint8_t *)pVirtualAddress + u32Size <= base + m.second.size)
            return MI_SUCCESS;
    }
    return MI_ERR_ILLEGAL_PARAM;
}

// Returns 0 and the configured size for a pool created with MI_SYS_ConfigPrivateMMAPool, and -1
// when there is none. size may be null.
int misim_pool_size(int type, int module, unsigned dev, unsigned chn, unsigned port, unsigned *size)
{
    MI_SYS_GlobalPrivPoolConfig_t want = {};
    want.eConfigType = (MI_SYS_PoolType_e)type;
    want.eModule = (MI_ModuleId_e)module;
    want.u32Devid = dev;
    want.u32Channel = chn;
    want.u32Port = port;
    std::lock_guard<std::recursive_mutex> lock(sim_mutex());
    for (auto &p : sys().pools)
        if (pool_equal(p.cfg, want)) {
            if (size)
                *size = p.cfg.u32PrivateHeapSize;
            return 0;
        }
    return -1;
}

} // extern "C"
