// OSD pieces as tables: UTF-8 to GBK (hostile texts too), glyphs against GNU
// Unifont read independently, drawing clipped to its canvas (ends anywhere an
// int reaches), detection boxes
// scaled to the streams, overlay positions per stream size.
#include "tk_osd.h"
#include "tk_osd_draw.h"
#include "tk_osd_font.h"
#include "tk_osd_shape.h"
#include "tk_test_root.h"

#include <climits>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace {

std::string gbk(const char *utf8, size_t size = 64)
{
    std::vector<char> out(size, 'Z');
    osd_utf8_to_gbk(utf8, out.data(), out.size());
    return std::string(out.data(), strnlen(out.data(), out.size()));
}

TEST(OsdGbk, CodePointsOfTheCodePage)
{
    const struct {
        uint32_t cp;
        uint16_t code;
    } cases[] = {
        {0x4E2D, 0xD6D0}, {0x00A4, 0xA1E8}, {0xFFE5, 0xA3A4}, {0x661F, 0xD0C7}, // 中 ¤ ￥ 星
        {0x3000, 0xA1A1}, {0x0041, 0xA1A1}, {0x10000, 0xA1A1}, {0x4E02, 0xA1A1}, // no entry: full-width blank
    };
    for (auto &c : cases)
        EXPECT_EQ(osd_unicode_to_gbk(c.cp), c.code) << std::hex << c.cp;
}

TEST(OsdGbk, HostileTextsEndCleanly)
{
    const struct {
        const char *in;
        std::string out;
        size_t size;
    } cases[] = {
        {"AB", "AB", 64},
        {"\xE4\xB8\xAD", "\xD6\xD0", 64},             // 中
        {"\xC3\xA9x", "\xC3\xA9x", 64},               // two bytes pass unchanged
        {"A\xE4\xB8", "A", 64},                       // three-byte sequence cut short
        {"A\xE4", "A", 64},                           // lone lead byte at the end
        {"A\xC3", "A", 64},                           // two-byte lead alone
        {"A\xF0\x9F\x98\x80" "B", "A", 64},           // four bytes end the text
        {"A\xF0\x9F", "A", 64},                       // and cut short
        {"\x80\xFF" "C", "", 64},                     // a stray byte keeps its low 7 bits: 0 ends
        {"\xE4\xB8\xAD\xE4\xB8\xAD", "\xD6\xD0", 4},  // no half character in a short buffer
        {"ABCDEFGH", "ABC", 4},
    };
    for (auto &c : cases)
        EXPECT_EQ(gbk(c.in, c.size), c.out) << c.in;
    std::string longest(300, 'x');
    EXPECT_EQ(gbk(longest.c_str(), 64), std::string(63, 'x'));
}

// Unifont's glyph of a code point as rows of 'X' and '-', read here from the
// package's hex file rather than from the generated fonts.
std::vector<std::string> unifont(uint32_t cp)
{
    static std::map<uint32_t, std::string> hex;
    if (hex.empty()) {
        std::ifstream f("/usr/share/unifont/unifont.hex");
        std::string line;
        while (std::getline(f, line))
            hex[(uint32_t)std::stoul(line.substr(0, line.find(':')), nullptr, 16)] = line.substr(line.find(':') + 1);
    }
    const std::string &h = hex.at(cp);
    int width = (int)h.size() / 4; // 32 digits: 8 wide, 64: 16 wide
    std::vector<std::string> rows;
    for (int r = 0; r < 16; r++) {
        unsigned long bits = std::stoul(h.substr((size_t)r * width / 4, (size_t)width / 4), nullptr, 16);
        std::string row;
        for (int c = 0; c < width; c++)
            row += (bits >> (width - 1 - c)) & 1 ? 'X' : '-';
        rows.push_back(row);
    }
    return rows;
}

class OsdFont : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(bitmap_create("/opt/dzk/gbk.dzk", 1, "/opt/dzk/asc16.dzk"), 0); }
    void TearDown() override { EXPECT_EQ(bitmap_destroy(), 0); }
    // Renders text; the map as rows.
    std::vector<std::string> render(const std::string &text, int scale, int outline)
    {
        std::vector<char> buf(text.begin(), text.end());
        buf.push_back(0);
        osd_bitmap b{};
        EXPECT_EQ(bitmap_alloc(buf.data(), scale, outline, &b), 0);
        std::vector<std::string> rows;
        for (int r = 0; r < b.rows; r++)
            rows.emplace_back(b.data + (size_t)r * b.cols, (size_t)b.cols);
        if (b.data)
            bitmap_free(&b);
        return rows;
    }
};

TEST_F(OsdFont, GlyphsMatchUnifontCellByCell)
{
    // "中A星" in GBK at scale 1 without outline: the glyphs side by side.
    std::vector<std::string> got = render("\xD6\xD0" "A" "\xD0\xC7", 1, 0);
    std::vector<std::string> a = unifont(0x4E2D), b = unifont(0x41), c = unifont(0x661F);
    ASSERT_EQ(got.size(), 16u);
    for (int r = 0; r < 16; r++)
        EXPECT_EQ(got[r], a[r] + b[r] + c[r]) << "row " << r;
}

TEST_F(OsdFont, ScaleAndOutline)
{
    std::vector<std::string> cjk = render("\xD6\xD0", 3, 1), asc = render("A", 3, 1);
    ASSERT_EQ(cjk.size(), 50u);
    EXPECT_EQ(cjk[0].size(), 50u);
    ASSERT_EQ(asc.size(), 50u);
    EXPECT_EQ(asc[0].size(), 26u);
    std::vector<std::string> src = unifont(0x41);
    for (int r = 0; r < 48; r++)
        for (int c = 0; c < 24; c++) {
            char want = src[r / 3][c / 3];
            char have = asc[r + 1][c + 1];
            EXPECT_EQ(have == 'X', want == 'X') << r << "," << c;
            if (have == 'o') { // an outline pixel touches ink
                bool touches = false;
                for (int dy = -1; dy <= 1; dy++)
                    for (int dx = -1; dx <= 1; dx++)
                        touches |= asc[r + 1 + dy][c + 1 + dx] == 'X';
                EXPECT_TRUE(touches) << r << "," << c;
            }
        }
    EXPECT_EQ(asc[0].find('X'), std::string::npos); // the frame holds no ink
}

TEST_F(OsdFont, HostileGbkLinesStayInside)
{
    EXPECT_EQ(render("A^B", 1, 0), render("A B", 1, 0));
    EXPECT_EQ(render("A\xD6", 1, 0), render("A", 1, 0)); // lone lead byte at the end
    EXPECT_EQ(render("\xFF\x30", 1, 0)[0].size(), 16u); // no cell: the blank, 16 wide
    std::string long_line(400, 'W');
    EXPECT_EQ(render(long_line, 1, 0)[0].size(), 800u); // 100 bytes a line
    // More different glyphs than the cache holds.
    std::string many;
    for (int lead = 0xB0; lead < 0xB3; lead++)
        for (int trail = 0xA1; trail < 0xFE; trail++)
            many += {(char)lead, (char)trail};
    for (size_t at = 0; at + 100 <= many.size(); at += 100)
        EXPECT_EQ(render(many.substr(at, 100), 1, 0)[0].size(), 800u);
}

// A 2-bit canvas with guard bytes around it.
struct Canvas {
    std::vector<uint8_t> mem;
    tk_osd_canvas c{};
    static const int guard = 64;
    Canvas(int w, int h, int stride)
    {
        mem.assign((size_t)guard * 2 + (size_t)stride * h, 0xEE);
        memset(mem.data() + guard, 0, (size_t)stride * h);
        c = tk_osd_canvas{0, mem.data() + guard, w, h, stride, 2};
    }
    int px(int x, int y) const { return (c.virt[(size_t)y * c.stride + x / 4] >> ((x % 4) * 2)) & 3; }
    bool guards_intact() const
    {
        for (int i = 0; i < guard; i++)
            if (mem[i] != 0xEE || mem[mem.size() - 1 - i] != 0xEE)
                return false;
        return true;
    }
    // Nothing written in the padding past the width.
    bool padding_clear() const
    {
        for (int y = 0; y < c.height; y++)
            for (int b = (c.width + 3) / 4; b < c.stride; b++)
                if (c.virt[(size_t)y * c.stride + b])
                    return false;
        return true;
    }
};

TEST(OsdDraw, PixelChangesOnlyItsTwoBits)
{
    Canvas k(16, 2, 8);
    k.c.virt[0] = 0xFF;
    tk_osd_set_pixel(2, 0, 0, &k.c);
    EXPECT_EQ(k.c.virt[0], 0xCF);
    tk_osd_set_pixel(0, 0, 2, &k.c);
    EXPECT_EQ(k.c.virt[0], 0xCE);
    tk_osd_set_pixel(99, 99, 1, &k.c); // clamped to the last pixel
    EXPECT_EQ(k.px(15, 1), 1);
    EXPECT_TRUE(k.guards_intact());
}

TEST(OsdDraw, DrawingIsClippedToTheCanvas)
{
    struct Case {
        const char *what;
        int x0, y0, x1, y1, t;
    } rects[] = {
        {"inside", 8, 8, 40, 30, 8},
        {"past the right and bottom", 60, 40, 400, 300, 8},
        {"thin past the edges", 70, 50, 90, 70, 2},
        {"thickness 6", 4, 4, 63, 47, 6},
    };
    for (auto &r : rects) {
        Canvas k(72, 48, 24); // stride wider than the row
        EXPECT_EQ(tk_osd_draw_rect(&k.c, r.x0, r.y0, r.x1, r.y1, r.t, 1), 0) << r.what;
        EXPECT_TRUE(k.guards_intact()) << r.what;
        EXPECT_TRUE(k.padding_clear()) << r.what;
    }
    Canvas k(72, 48, 24);
    tk_osd_draw_rect(&k.c, 8, 8, 40, 30, 8, 1);
    EXPECT_EQ(k.px(8, 8), 1);
    EXPECT_EQ(k.px(40, 30), 1);
    EXPECT_EQ(k.px(20, 20), 0); // the inside stays clear
    EXPECT_EQ(k.px(7, 8), 0);

    // A shape at the frame's far corner on a canvas smaller than its scaling.
    tk_osd_shape s{4, 1, {{0, 0}, {1920, 0}, {1920, 1080}, {0, 1080}}};
    Canvas p(72, 48, 24);
    tk_osd_draw_polygon(200, 100, &s, 6, 1, &p.c);
    EXPECT_TRUE(p.guards_intact());
    EXPECT_TRUE(p.padding_clear());
    EXPECT_EQ(p.px(10, 0), 1);
    tk_osd_draw_line(-50, -20, 500, 400, 6, 2, &p.c);
    EXPECT_TRUE(p.guards_intact());
    EXPECT_TRUE(p.padding_clear());
}

// Lines whose ends lie anywhere an int reaches: only the part over the canvas is
// walked and drawn (a line two billion pixels long costs what its visible part
// does), with no arithmetic overflow on the way.
TEST(OsdDraw, FarEndsDrawOnlyTheVisiblePart)
{
    const int lo = INT_MIN, hi = INT_MAX;
    const struct {
        const char *what;
        int x0, y0, x1, y1;
        std::vector<std::pair<int, int>> inked;
    } lines[] = {
        {"level, both ends far out", -2000000000, 10, 2000000000, 10, {{0, 10}, {71, 10}}},
        {"upright over the whole int range", 10, lo, 10, hi, {{10, 0}, {10, 47}}},
        {"diagonal to far away", 0, 0, 200000000, 200000000, {{0, 0}, {30, 30}}},
        {"diagonal ending far before the canvas", 70, 47, -200000000, -200000000, {{70, 47}}},
        {"steep across the int range", lo, lo, hi, hi, {}},
        {"shallow the other way", hi, 0, lo, 1, {}},
        {"nowhere near", hi, hi, hi - 5, lo, {}},
    };
    for (auto &l : lines) {
        Canvas k(72, 48, 24);
        tk_osd_draw_line(l.x0, l.y0, l.x1, l.y1, 1, 1, &k.c);
        EXPECT_TRUE(k.guards_intact()) << l.what;
        EXPECT_TRUE(k.padding_clear()) << l.what;
        for (auto &p : l.inked)
            EXPECT_EQ(k.px(p.first, p.second), 1) << l.what << " at " << p.first << "," << p.second;
    }
    // A shape's points scaled to a canvas larger than the frame, from the int's ends.
    tk_osd_shape s{4, 1, {{lo, lo}, {hi, 0}, {hi, hi}, {0, hi}}};
    Canvas p(72, 48, 24);
    tk_osd_draw_polygon(2304, 1296, &s, 6, 1, &p.c);
    EXPECT_TRUE(p.guards_intact());
    EXPECT_TRUE(p.padding_clear());
}

TEST(OsdDraw, PolygonsByPointCount)
{
    const struct {
        int n;
        int on_closing_edge; // the edge from the last point back to the first
        int any;
    } cases[] = {{1, 0, 0}, {2, 0, 1}, {4, 1, 1}};
    for (auto &c : cases) {
        Canvas k(64, 64, 16);
        // 1920x1080 points scaled onto 64x64: (0,0), (960,0), (960,540), (0,540).
        tk_osd_shape s{c.n, 1, {{0, 8}, {960, 8}, {960, 540}, {0, 540}}};
        tk_osd_draw_polygon(64, 64, &s, 1, 1, &k.c);
        int ink = 0;
        for (int y = 0; y < 64; y++)
            for (int x = 0; x < 64; x++)
                ink += k.px(x, y) != 0;
        EXPECT_EQ(ink > 0, c.any != 0) << c.n;
        EXPECT_EQ(k.px(0, 20), c.on_closing_edge) << c.n;
    }
}

TEST(OsdBoxes, ScaledFromTheDetectionPicture)
{
    const struct {
        tk_osd_box box;
        int w, h;
        bool sub;
        int want[4];
    } cases[] = {
        {{0, 0, 176, 144, 0, 1}, 1920, 1080, false, {0, 0, 960, 540}},
        {{300, 200, 52, 88, 0, 1}, 1920, 1080, false, {1636, 750, 1918, 1078}}, // right and bottom edge
        {{351, 287, 1, 1, 0, 1}, 1920, 1080, false, {1914, 1076, 1918, 1078}},
        {{100, 50, 60, 40, 0, 1}, 2560, 1440, false, {726, 250, 1164, 450}},
        {{100, 50, 60, 40, 0, 1}, 640, 360, true, {180, 62, 290, 112}},
        {{300, 200, 52, 88, 0, 1}, 640, 360, true, {544, 250, 638, 358}},
    };
    for (auto &c : cases) {
        int k[4];
        tk_osd_box_scale(&c.box, c.w, c.h, c.sub, k);
        EXPECT_EQ(std::vector<int>(k, k + 4), std::vector<int>(c.want, c.want + 4))
            << c.box.x << "," << c.box.y << " on " << c.w;
        EXPECT_LE(k[2], c.w - 2);
        EXPECT_LE(k[3], c.h - 2);
    }
}

TEST(OsdPlace, PositionInTheFrameByStreamSize)
{
    const struct {
        int x, y, w, h, width, height, want[2];
    } cases[] = {
        {40, 40, 672, 50, 1920, 1080, {40, 40}},
        {40, 40, 672, 50, 640, 360, {0, 13}}, // wider than the room left,
        {1500, 1000, 400, 50, 1920, 1080, {1500, 1000}},
        {1700, 1060, 400, 50, 1920, 1080, {1520, 1030}}, // flush with the edges
        {1700, 40, 400, 50, 2560, 1440, {2160, 53}},
        {1900, 1070, 700, 60, 640, 360, {0, 300}},       // wider than the stream
    };
    for (auto &c : cases) {
        int p[2];
        tk_osd_place(c.x, c.y, c.w, c.h, c.width, c.height, p);
        EXPECT_EQ(p[0], c.want[0]) << c.x << " on " << c.width;
        EXPECT_EQ(p[1], c.want[1]) << c.y << " on " << c.height;
    }
}

TEST(OsdTime, ClockTextWithWeekday)
{
    char buf[64];
    tk_osd_time_text(1797170116, buf, sizeof buf); // 2026-12-13 13:55:16 UTC, a Sunday
    EXPECT_STREQ(buf, "2026-12-13 \xD0\xC7\xC6\xDA\xC8\xD5 13:55:16");
    tk_osd_time_text(1797170116 + 86400, buf, sizeof buf);
    EXPECT_STREQ(buf, "2026-12-14 \xD0\xC7\xC6\xDA\xD2\xBB 13:55:16");
}

} // namespace
