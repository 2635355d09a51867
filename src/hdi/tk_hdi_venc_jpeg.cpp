// JPEG snapshots from encoder channel 0. One snapshot at a time: the alarm
// picture and the cloud capture come from different threads and share the
// channel and its pack buffer. Five pictures are taken; the caller gets the last
// one that fitted, as one whole JPEG.
#include "tk_hdi_media_internal.h"
#include "tk_hdi_venc.h"

#include "mi_venc.h"
#include "tk_log.h"
#include "tk_os.h"

#include <cstring>
#include <mutex>
#include <poll.h>
#include <vector>

namespace {

const MI_U32 kJpegChn = 0;
const int kPasses = 5;
const int kWaitMs = 2000;
const MI_S32 kGetStreamMs = 40;
const uint32_t kPictureMax = 131072;
const size_t kPackArrayMax = 131080;

std::mutex snapshot_mu;
std::vector<MI_VENC_Pack_t> pack_buffer; // grown on demand, kept

enum pass_result { PASS_NONE, PASS_TAKEN };

// One picture into buffer (replacing the previous one) when it fits whole.
pass_result snapshot_pass(int fd, uint8_t *buffer, uint32_t capacity, uint32_t *length)
{
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, kWaitMs) != 1)
        return PASS_NONE;
    std::shared_lock<std::shared_mutex> lock(tk_hdi_venc_picture_lock());
    MI_VENC_ChnStat_t stat;
    if (MI_VENC_Query(kJpegChn, &stat) != MI_SUCCESS) {
        tk_log_error("!!!!!! {%s_%d}\n", __func__, __LINE__);
        lock.unlock();
        tk_sleep_ms(100);
        return PASS_NONE;
    }
    if (stat.u32CurPacks == 0) {
        tk_log_error("!!!!!!!!!!!!! NOTE: Current  frame is NULL!\n");
        return PASS_NONE;
    }
    if (stat.u32CurPacks * sizeof(MI_VENC_Pack_t) >= kPackArrayMax) {
        tk_log_error("!!!!!! {%s_%d} %u packs\n", __func__, __LINE__, stat.u32CurPacks);
        return PASS_NONE;
    }
    if (pack_buffer.size() < stat.u32CurPacks) {
        tk_log_info("malloc size:%d", (int)(stat.u32CurPacks * sizeof(MI_VENC_Pack_t)));
        pack_buffer.resize(stat.u32CurPacks);
    }
    MI_VENC_Stream_t s = {pack_buffer.data(), (MI_U32)pack_buffer.size(), 0};
    if (MI_VENC_GetStream(kJpegChn, &s, kGetStreamMs) != MI_SUCCESS) {
        tk_log_error("!!!!!! {%s_%d}\n", __func__, __LINE__);
        return PASS_NONE;
    }
    uint32_t size = 0;
    for (MI_U32 i = 0; i < s.u32PackCount; i++)
        size += s.pstPack[i].u32Len - s.pstPack[i].u32Offset;
    pass_result r = PASS_NONE;
    if (size > kPictureMax || size > capacity) {
        tk_log_error("buf is too short.");
    } else {
        uint32_t at = 0;
        for (MI_U32 i = 0; i < s.u32PackCount; i++) {
            const MI_VENC_Pack_t &k = s.pstPack[i];
            memcpy(buffer + at, k.pu8Addr + k.u32Offset, k.u32Len - k.u32Offset);
            at += k.u32Len - k.u32Offset;
        }
        *length = at;
        r = PASS_TAKEN;
    }
    if (MI_VENC_ReleaseStream(kJpegChn, &s) != MI_SUCCESS)
        tk_log_error("!!!!!! {%s_%d}\n", __func__, __LINE__);
    return r;
}

} // namespace

int tk_hdi_venc_catch_jpeg(uint8_t *buffer, uint32_t capacity, uint32_t *length)
{
    if (!buffer || !length || !tk_hdi_venc_inited()) {
        tk_log_error("!!!!!! {%s_%d}\n", __func__, __LINE__);
        return TK_ERR_FAIL;
    }
    std::lock_guard<std::mutex> lock(snapshot_mu);
    int fd = MI_VENC_GetFd(kJpegChn);
    if (fd <= 0) {
        tk_log_error("!!!!!! {%s_%d}\n", __func__, __LINE__);
        return TK_ERR_FAIL;
    }
    *length = 0;
    bool taken = false;
    for (int i = 0; i < kPasses; i++)
        taken = snapshot_pass(fd, buffer, capacity, length) == PASS_TAKEN || taken;
    // No whole picture is a failure, not an empty success.
    return taken ? 0 : TK_ERR_FAIL;
}
