// Whether a detection box touches a watched cell: the picture is mapped onto a
// grid of 22 x 18 cells of 500 x 500 units.
#include "tk_api_ai_alarm.h"
#include "tk_api_ai_cells.h"

#include "tk_log.h"

#include <algorithm>

namespace {

const int COLS = 22, ROWS = 18, UNIT = 500;

struct span {
    long long lo, hi;
    bool has(long long a) const { return (lo <= a && a <= hi) || (hi <= a && a <= lo); }
};

long long scale(long long v, long long units, int frame)
{
    return frame ? v * units / frame : 0;
}

// The five ways a box [u, r] x [t0, t1] touches a cell [X1, X2] x [Y1, Y2].
bool touches(long long u, long long r, long long t0, long long t1, const span &cx, const span &cy)
{
    span bx{u, r}, by{t0, t1};
    if (cx.has(u) && cy.has(t0))
        return true;
    if (cx.has(r) && (cy.has(t1) || cy.has(t0)))
        return true;
    if (!cx.has(r) && cx.has(u) && cy.has(t1))
        return true;
    if (bx.has(cx.lo) && by.has(cy.lo))
        return true;
    if (bx.has(cx.hi) && by.has(cy.hi))
        return true;
    if (cy.has(t0) && cy.has(t1) && bx.has(cx.lo) && bx.has(cx.hi))
        return true;
    return cx.has(u) && cx.has(r) && by.has(cy.lo) && by.has(cy.hi);
}

} // namespace

extern "C" int tk_api_ai_region_overlap(int x, int y, int w, int h, int frame_w, int frame_h, const char *mask)
{
    if (!mask)
        return 0;
    // A negative corner would index the mask before its start: the box is cut
    // at the picture's edge, and one wholly outside touches nothing.
    if (x < 0)
        w += x, x = 0;
    if (y < 0)
        h += y, y = 0;
    if (w < 0 || h < 0)
        return 0;
    long long u = scale(x, COLS * UNIT, frame_w), r = scale((long long)x + w, COLS * UNIT, frame_w);
    long long t0 = scale(y, ROWS * UNIT, frame_h), t1 = scale((long long)y + h, ROWS * UNIT, frame_h);
    int row0 = (int)std::min<long long>(scale(y, ROWS, frame_h), ROWS);
    int col0 = (int)std::min<long long>(scale(x, COLS, frame_w), COLS);
    for (int row = row0; row < ROWS; row++) {
        for (int col = col0; col < COLS; col++) {
            if (mask[row * COLS + col] != '1')
                continue;
            span cx{(long long)col * UNIT, (long long)(col + 1) * UNIT};
            span cy{(long long)row * UNIT, (long long)(row + 1) * UNIT};
            if (touches(u, r, t0, t1, cx, cy)) {
                tk_log_debug("overlapvalue xa1:%d ya1:%d xa2:%d ya2:%d ", (int)cx.lo, (int)cy.lo, (int)cx.hi,
                             (int)cy.hi);
                return 1;
            }
        }
    }
    return 0;
}
