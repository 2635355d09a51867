// Where the person network looks: the moving area of the frame difference and
// the crop around it that the network takes (multiples of 32).
#include "tk_hdi_pd_internal.h"

#include "tk_hdi_detect_path.h"

#include <algorithm>

namespace {

const int kCols = TK_HDI_DETECT_W / 8, kRows = TK_HDI_DETECT_H / 8;

// Widens [lo, hi] (lo even, hi odd) to a multiple of 32 inside [0, size - 1],
// keeping lo even.
void widen(int *lo, int *hi, int size)
{
    int len = *hi - *lo + 1;
    int want = std::min((len + 31) / 32 * 32, size & ~31);
    if (want <= len)
        return;
    int extra = want - len;
    int before = (extra / 2) & ~1;
    *lo -= before;
    *hi += extra - before;
    if (*lo < 0) {
        *hi -= *lo;
        *lo = 0;
    }
    if (*hi > size - 1) {
        *lo -= *hi - (size - 1);
        *hi = size - 1;
    }
}

} // namespace

bool tk_hdi_pd_moving_rect(const uint8_t *thr, int stride, tk_pd_rect *out)
{
    int c0 = kCols, c1 = -1, r0 = kRows, r1 = -1;
    for (int r = 0; r < kRows; r++)
        for (int c = 0; c < kCols; c++)
            if (thr[r * stride + c]) {
                c0 = std::min(c0, c);
                c1 = std::max(c1, c);
                r0 = std::min(r0, r);
                r1 = std::max(r1, r);
            }
    if (c1 < 0)
        return false;
    c0 = std::max(0, c0 - 1);
    r0 = std::max(0, r0 - 1);
    c1 = std::min(kCols - 1, c1 + 1);
    r1 = std::min(kRows - 1, r1 + 1);
    *out = tk_pd_rect{c0 * 8, r0 * 8, c1 * 8 + 7, r1 * 8 + 7};
    return true;
}

tk_pd_rect tk_hdi_pd_crop(const tk_pd_rect &m, int w, int h)
{
    tk_pd_rect c = {m.left * w / TK_HDI_DETECT_W, m.top * h / TK_HDI_DETECT_H, m.right * w / TK_HDI_DETECT_W,
                    m.bottom * h / TK_HDI_DETECT_H};
    c.left &= ~1;
    c.top &= ~1;
    c.right |= 1;
    c.bottom |= 1;
    c.right = std::min(c.right, (w - 1) | 1);
    c.bottom = std::min(c.bottom, (h - 1) | 1);
    widen(&c.left, &c.right, w);
    widen(&c.top, &c.bottom, h);
    return c;
}
