// Image engine: NV12 to packed RGB, and 8x8 block SAD with a threshold map. A
// conversion out of a picture the chip handed out tags its result with that
// picture's scene and the cut-out's place, for the person network.
#include "mi_ive.h"
#include "misim_internal.h"

#include <cstdlib>
#include <set>

namespace misim {

namespace {

// Handles passed to MI_IVE_Create and not yet destroyed. Any MI_S32 value may serve as a handle.
std::set<MI_IVE_HANDLE> &handles()
{
    static std::set<MI_IVE_HANDLE> &h = *new std::set<MI_IVE_HANDLE>; // outlives threads still running at exit
    return h;
}

uint8_t clamp8(int v) { return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v); }

bool known(MI_IVE_HANDLE h)
{
    std::lock_guard<std::recursive_mutex> lock(sim_mutex());
    return handles().count(h) != 0;
}

} // namespace

} // namespace misim

using namespace misim;

extern "C" {

MI_S32 MI_IVE_Create(MI_IVE_HANDLE hHandle)
{
    MISIM_ENTER();
    std::lock_guard<std::recursive_mutex> lock(sim_mutex());
    // insert's second member reports whether the handle was new, so a repeated handle gives
    // MI_ERR_EXIST.
    return handles().insert(hHandle).second ? MI_SUCCESS : MI_ERR_EXIST;
}

MI_S32 MI_IVE_Destroy(MI_IVE_HANDLE hHandle)
{
    MISIM_ENTER();
    std::lock_guard<std::recursive_mutex> lock(sim_mutex());
    return handles().erase(hHandle) ? MI_SUCCESS : MI_ERR_UNEXIST;
}

MI_S32 MI_IVE_CSC(MI_IVE_HANDLE hHandle, MI_IVE_SrcImage_t *pstSrc, MI_IVE_DstImage_t *pstDst,
                  MI_IVE_CscCtrl_t *pstCscCtrl, MI_BOOL bInstant)
{
    MISIM_ENTER();
    if (!pstSrc || !pstDst || !pstCscCtrl)
        return MI_ERR_NULL_PTR;
    if (!known(hHandle))
        return MI_ERR_UNEXIST;
    if (pstSrc->eType != E_MI_IVE_IMAGE_TYPE_YUV420SP || pstDst->eType != E_MI_IVE_IMAGE_TYPE_U8C3_PACKAGE ||
        !pstSrc->apu8VirAddr[0] || !pstSrc->apu8VirAddr[1] || !pstDst->apu8VirAddr[0])
        return MI_ERR_ILLEGAL_PARAM;
    // Odd sizes drop their last column or row so every pixel has a full chroma pair: 641 x 481
    // converts as 640 x 480.
    int w = pstSrc->u16Width & ~1, h = pstSrc->u16Height & ~1;
    // The destination stride counts pixels; each output row takes stride × 3 bytes.
    if (w == 0 || h == 0 || pstDst->u16Width < w || pstDst->u16Height < h || pstDst->azu16Stride[0] < w)
        return MI_ERR_ILLEGAL_PARAM;
    for (int y = 0; y < h; y++) {
        const uint8_t *Y = pstSrc->apu8VirAddr[0] + (size_t)y * pstSrc->azu16Stride[0];
        const uint8_t *UV = pstSrc->apu8VirAddr[1] + (size_t)(y / 2) * pstSrc->azu16Stride[1];
        uint8_t *out = pstDst->apu8VirAddr[0] + (size_t)y * pstDst->azu16Stride[0] * 3;
        for (int x = 0; x < w; x++) {
            // Fixed-point BT.601 limited-range conversion, scaled by 256 with 128 added to round.
            // Y 16 maps to 0, and Y 235 with neutral chroma maps to 255.
            int c = Y[x] - 16, d = UV[x & ~1] - 128, e = UV[(x & ~1) + 1] - 128;
            out[3 * x] = clamp8((298 * c + 409 * e + 128) >> 8);
            out[3 * x + 1] = clamp8((298 * c - 100 * d - 208 * e + 128) >> 8);
            out[3 * x + 2] = clamp8((298 * c + 516 * d + 128) >> 8);
        }
    }
    size_t off;
    // When the source lies inside a frame the chip handed out, the offset into that frame's Y
    // plane gives the cut-out's place: x = off % width, y = off / width. That place is recorded
    // against the destination buffer.
    if (FramePtr f = held_frame_at(pstSrc->apu8VirAddr[0], &off))
        cutout_tag(pstDst->apu8VirAddr[0], Cutout{f->scene, f->w, f->h, (int)(off % f->w), (int)(off / f->w), w, h});
    return MI_SUCCESS;
}

MI_S32 MI_IVE_Sad(MI_IVE_HANDLE hHandle, MI_IVE_SrcImage_t *pstSrc1, MI_IVE_SrcImage_t *pstSrc2,
                  MI_IVE_DstImage_t *pstSad, MI_IVE_DstImage_t *pstThr, MI_IVE_SadCtrl_t *pstSadCtrl, MI_BOOL bInstant)
{
    MISIM_ENTER();
    if (!pstSrc1 || !pstSrc2 || !pstSad || !pstThr || !pstSadCtrl)
        return MI_ERR_NULL_PTR;
    if (!known(hHandle))
        return MI_ERR_UNEXIST;
    // Block side for each SAD mode, indexed by the enum, which is why modes above 16X16 are
    // refused before indexing.
    static const int kBlock[] = {4, 8, 16};
    if (pstSadCtrl->eMode > E_MI_IVE_SAD_MODE_MB_16X16 || !pstSrc1->apu8VirAddr[0] || !pstSrc2->apu8VirAddr[0] ||
        !pstSad->apu8VirAddr[0] || !pstThr->apu8VirAddr[0] || pstSrc1->u16Width != pstSrc2->u16Width ||
        pstSrc1->u16Height != pstSrc2->u16Height)
        return MI_ERR_ILLEGAL_PARAM;
    int b = kBlock[pstSadCtrl->eMode];
    // Partial blocks are left out: a 100-pixel-wide picture in 8x8 mode gives 12 columns, and its
    // last 4 pixels are unused.
    int cols = pstSrc1->u16Width / b, rows = pstSrc1->u16Height / b;
    if (pstSad->u16Width < cols || pstSad->u16Height < rows || pstThr->u16Width < cols || pstThr->u16Height < rows)
        return MI_ERR_ILLEGAL_PARAM;
    for (int by = 0; by < rows; by++)
        for (int bx = 0; bx < cols; bx++) {
            unsigned sad = 0;
            for (int y = by * b; y < by * b + b; y++) {
                const uint8_t *p = pstSrc1->apu8VirAddr[0] + (size_t)y * pstSrc1->azu16Stride[0] + bx * b;
                const uint8_t *q = pstSrc2->apu8VirAddr[0] + (size_t)y * pstSrc2->azu16Stride[0] + bx * b;
                for (int x = 0; x < b; x++)
                    sad += (unsigned)std::abs(p[x] - q[x]);
            }
            // The SAD stride counts 16-bit elements, hence the × 2 to get bytes.
            uint16_t *s = (uint16_t *)(pstSad->apu8VirAddr[0] + (size_t)by * pstSad->azu16Stride[0] * 2) + bx;
            *s = (uint16_t)(sad > 0xffff ? 0xffff : sad);
            // A block gets u8MaxVal only when its SAD is strictly above u16Thr.
            pstThr->apu8VirAddr[0][(size_t)by * pstThr->azu16Stride[0] + bx] =
                sad > pstSadCtrl->u16Thr ? pstSadCtrl->u8MaxVal : pstSadCtrl->u8MinVal;
        }
    return MI_SUCCESS;
}

} // extern "C"
