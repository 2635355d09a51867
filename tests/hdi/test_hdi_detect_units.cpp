// The arithmetic of detection on constructed inputs: the motion box search on a
// block map, the line direction verdict and its generated side points (from
// points anywhere an int reaches too) and the scaling to the detection picture, the
// person detector's moving area and crop, and the occlusion thresholds.
#include "tk_hdi_md_internal.h"
#include "tk_hdi_pd_internal.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

// The block map is 44 x 36. On 1920 x 1080 a block is 1920/44 ≈ 43.6 units wide and 30 high; box x
// values are rounded down to even. Example: column 8 gives 8*1920/44 = 349, and 349 & ~1 = 348.
const int kCols = 44, kRows = 36;

// The window at column 8, row 4 is 4 x 2 blocks, filled row by row through i/4 and i%4. Four
// active blocks give no box and five give one. A value of 21 counts as active and 20 does not. The
// box is 4 blocks wide (4*1920/44 = 174) and 2 rows high (60).
TEST(MotionBoxes, AWindowNeedsMoreThanFourActiveBlocks)
{
    struct Case {
        int active;  // blocks of the window at column 8, row 4 set
        uint8_t value;
        int boxes;
    } cases[] = {{4, 255, 0}, {5, 255, 1}, {8, 21, 1}, {8, 20, 0}};
    for (const Case &c : cases) {
        std::vector<uint8_t> map(kCols * kRows, 0);
        for (int i = 0; i < c.active; i++)
            map[(4 + i / 4) * kCols + 8 + i % 4] = c.value;
        tk_hdi_md_result r;
        tk_hdi_md_find_boxes(map.data(), &r);
        ASSERT_EQ(r.count, c.boxes) << c.active << " blocks of " << (int)c.value;
        if (r.count == 1) {
            EXPECT_EQ(r.box[0].x, 348);
            EXPECT_EQ(r.box[0].y, 120);
            EXPECT_EQ(r.box[0].width, 174);
            EXPECT_EQ(r.box[0].height, 60);
        }
    }
}

// 44/4 = 11 window columns and 36/2 = 18 rows give 198 boxes. The last is at column 40, row 34: x
// = 76800/44 = 1745, rounded to 1744, and y = 1020.
TEST(MotionBoxes, AMapChangedEverywhereGivesEveryWindowOnce)
{
    std::vector<uint8_t> map(kCols * kRows, 200);
    tk_hdi_md_result r;
    tk_hdi_md_find_boxes(map.data(), &r);
    ASSERT_EQ(r.count, 11 * 18);
    EXPECT_EQ(r.box[r.count - 1].x, (40 * 1920 / 44) & ~1);
    EXPECT_EQ(r.box[r.count - 1].y, 34 * 30);
}

tk_hdi_vg_config line(int x0, int y0, int x1, int y1, int dx0, int dy0, int dx1, int dy1)
{
    tk_hdi_vg_config c;
    memset(&c, 0, sizeof c);
    c.mode = 1;
    c.line = {50, 1, 1, x0, y0, x1, y1, dx0, dy0, dx1, dy1};
    return c;
}

// The verdict is 1 when the arrow starts left of a downward line or below a rightward one, and 0
// otherwise. An arrow shorter than 5 units gives 2, the same as no arrow.
TEST(LineDirection, VerdictFollowsTheArrowsSideOfTheLine)
{
    struct Case {
        const char *what;
        tk_hdi_vg_config c;
        int verdict;
    } cases[] = {
        {"arrow starting left of a downward line", line(960, 100, 960, 980, 900, 540, 1020, 540), 1},
        {"arrow starting right of it", line(960, 100, 960, 980, 1020, 540, 900, 540), 0},
        {"arrow starting above a rightward line", line(100, 540, 1800, 540, 900, 400, 900, 700), 0},
        {"arrow starting below it", line(100, 540, 1800, 540, 900, 700, 900, 400), 1},
        {"arrow of 4 units", line(960, 100, 960, 980, 900, 540, 904, 540), 2},
        {"arrow of 5 units", line(960, 100, 960, 980, 900, 540, 905, 540), 1},
        {"no arrow", line(960, 100, 960, 980, 0, 0, 0, 0), 2},
    };
    for (const Case &c : cases)
        EXPECT_EQ(tk_hdi_vg_judge_direction(&c.c), c.verdict) << c.what;
}

// The middle of (960,100)-(960,980) is (960,540); the side points lie 25 units along the normal,
// at (985,540) and (935,540). On the line x = 0 one point would fall at x = -25, off the picture,
// so all four come back 0.
TEST(LineDirection, SidePointsLie25UnitsEitherSideOfTheMiddle)
{
    tk_hdi_vg_config c = line(960, 100, 960, 980, 0, 0, 0, 0);
    int ax, ay, bx, by;
    tk_hdi_vg_side_points(&c, &ax, &ay, &bx, &by);
    EXPECT_NEAR(ax, 985, 1);
    EXPECT_NEAR(ay, 540, 1);
    EXPECT_NEAR(bx, 935, 1);
    EXPECT_NEAR(by, 540, 1);

    c = line(0, 0, 0, 1000, 0, 0, 0, 0); // along the left edge: one point falls outside
    tk_hdi_vg_side_points(&c, &ax, &ay, &bx, &by);
    EXPECT_EQ(ax | ay | bx | by, 0);
}

// Points from anywhere an int reaches: the verdict and the side points come out
// without overflow, and scaled points stay on the detection picture.
TEST(LineDirection, FarPointsNeitherOverflowNorLeaveThePicture)
{
    // The extremes of int are used as both line and arrow points; each verdict must stay within
    // 0..2 and each side point on the 1920 x 1080 picture.
    const int lo = INT_MIN, hi = INT_MAX;
    const tk_hdi_vg_config far[] = {line(lo, lo, hi, hi, lo, 5, hi, 5), line(0, 0, 1920, 1080, hi, lo, lo, hi),
                                    line(hi, 0, lo, 0, 0, 0, 0, 0), line(5, 5, 6, 6, lo, hi, hi, lo)};
    for (const tk_hdi_vg_config &c : far) {
        int verdict = tk_hdi_vg_judge_direction(&c);
        EXPECT_TRUE(verdict >= 0 && verdict <= 2) << verdict;
        int p[4];
        tk_hdi_vg_side_points(&c, &p[0], &p[1], &p[2], &p[3]);
        for (int i = 0; i < 4; i++)
            EXPECT_TRUE(p[i] >= 0 && p[i] <= (i % 2 ? 1080 : 1920)) << c.line.x0 << " point " << i << ": " << p[i];
    }
    // tk_hdi_vdf_point scales 1920 x 1080 onto 352 x 288 and clamps. Example: 960*352/1920 = 176
    // and 540*288/1080 = 144; -1 clamps to 0 and 2000 to 288.
    const struct {
        int x, y, want_x, want_y;
    } points[] = {{0, 0, 0, 0},          {960, 540, 176, 144}, {1920, 1080, 352, 288},
                  {lo, lo, 0, 0},        {hi, hi, 352, 288},   {-1, 2000, 0, 288}};
    for (auto &p : points) {
        MI_VDF_Point_t q = tk_hdi_vdf_point(p.x, p.y);
        EXPECT_EQ(q.x, p.want_x) << p.x;
        EXPECT_EQ(q.y, p.want_y) << p.y;
    }
}

TEST(LineDirection, AlarmDirectionByVerdictAndLine)
{
    // With verdict 2 the result depends on the second argument: 0 gives 1 and 1 gives 2. Otherwise
    // verdict 1 gives 2 and verdict 0 gives 1.
    EXPECT_EQ(tk_hdi_vg_line_direction(2, 0), 1);
    EXPECT_EQ(tk_hdi_vg_line_direction(2, 1), 2);
    EXPECT_EQ(tk_hdi_vg_line_direction(1, 0), 2);
    EXPECT_EQ(tk_hdi_vg_line_direction(0, 0), 1);
}

TEST(OcclusionThresholds, BySensitivityBand)
{
    struct Case {
        int v;
        MI_U16 tamper, block;
    } cases[] = {{0, 8, 30}, {40, 8, 30}, {41, 4, 15}, {69, 4, 15}, {70, 2, 5}, {100, 2, 5}};
    for (const Case &c : cases) {
        MI_U16 t = 0, b = 0;
        tk_hdi_od_thresholds(c.v, &t, &b);
        EXPECT_EQ(t, c.tamper) << c.v;
        EXPECT_EQ(b, c.block) << c.v;
    }
}

// Each map cell covers 8 x 8 pixels of the 352 x 288 picture. Cells at column 20, row 10 and
// column 22, row 12 widen by one cell to columns 19..23 and rows 9..13, so left = 152 and right =
// 23*8+7 = 191. An empty map returns false.
TEST(PersonCrop, MovingAreaIsWidenedByOneCell)
{
    std::vector<uint8_t> thr(kCols * kRows, 0);
    tk_pd_rect r;
    EXPECT_FALSE(tk_hdi_pd_moving_rect(thr.data(), kCols, &r));
    thr[10 * kCols + 20] = 255;
    thr[12 * kCols + 22] = 255;
    ASSERT_TRUE(tk_hdi_pd_moving_rect(thr.data(), kCols, &r));
    EXPECT_EQ(r.left, 19 * 8);
    EXPECT_EQ(r.top, 9 * 8);
    EXPECT_EQ(r.right, 23 * 8 + 7);
    EXPECT_EQ(r.bottom, 13 * 8 + 7);
    // Corner cells widened by one would leave the map; left clamps to 0 and bottom to 36*8-1 =
    // 287.
    thr[0] = thr[kCols * kRows - 1] = 255; // corners: clipped to the map
    ASSERT_TRUE(tk_hdi_pd_moving_rect(thr.data(), kCols, &r));
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.bottom, 287);
}

// The crop has sides that are multiples of 32 and an even left and top, stays inside 352 x 288,
// and holds the moving area with its left and top rounded down to even.
TEST(PersonCrop, MultiplesOf32InsideThePictureAroundTheMovingArea)
{
    const tk_pd_rect moving[] = {
        {152, 72, 191, 111}, // middle
        {320, 8, 351, 55},   // against the right edge
        {0, 240, 47, 287},   // bottom-left corner
        {0, 0, 351, 287},    // everything
        {101, 51, 130, 60},  // odd edges
    };
    for (const tk_pd_rect &m : moving) {
        tk_pd_rect c = tk_hdi_pd_crop(m, 352, 288);
        int w = c.right - c.left + 1, h = c.bottom - c.top + 1;
        SCOPED_TRACE(testing::Message() << m.left << "," << m.top << " " << m.right << "," << m.bottom);
        EXPECT_EQ(w % 32, 0);
        EXPECT_EQ(h % 32, 0);
        EXPECT_EQ(c.left % 2, 0);
        EXPECT_EQ(c.top % 2, 0);
        EXPECT_GE(c.left, 0);
        EXPECT_GE(c.top, 0);
        EXPECT_LE(c.right, 351);
        EXPECT_LE(c.bottom, 287);
        EXPECT_LE(c.left, m.left & ~1);
        EXPECT_LE(c.top, m.top & ~1);
        EXPECT_GE(c.right, m.right);
        EXPECT_GE(c.bottom, m.bottom);
        // Widened no more than to the next multiple of 32.
        EXPECT_LT(w, (m.right - (m.left & ~1) + 1) + 32 + 1);
    }
    // Against the right edge the widening goes to the left.
    tk_pd_rect c = tk_hdi_pd_crop({320, 8, 351, 55}, 352, 288);
    // {320,8,351,55} is already 32 wide, so it is kept. {330,...} is 22 wide and cannot grow past
    // 351, so its left moves down to 320.
    EXPECT_EQ(c.right, 351);
    EXPECT_EQ(c.left, 320);
    c = tk_hdi_pd_crop({330, 8, 351, 55}, 352, 288);
    EXPECT_EQ(c.left, 320);
}

} // namespace
