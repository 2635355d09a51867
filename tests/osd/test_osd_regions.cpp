// The OSD on the simulated chip's region unit, in-process: detection boxes and
// shapes stay inside their streams, shapes off the picture refused, covers per
// stream, a text region that is made again when its rendered size changes at the
// same byte length, positions stored as given and drawn where the text fits,
// settings racing the overlays' stop, and the font rules and stored texts of
// the settings.
#include "tk_osd_font.h"
#include "tk_osd_internal.h"
#include "tk_osd_shape.h"
#include "tk_syscfg.h"
#include "tk_syscfg_keys.h"
#include "tk_test_clock.h"
#include "tk_test_root.h"

#include <climits>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include <atomic>
#include <thread>
#include <unistd.h>

namespace {

int px(const tk_osd_canvas &c, int x, int y) { return (c.virt[(size_t)y * c.stride + x / 4] >> ((x % 4) * 2)) & 3; }

class OsdRegions : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        tk_api_syscfg_files_init();
        ASSERT_EQ(tk_hdi_osd_init(), 0);
        tk_osd_shape_set_sizes(1920, 1080, 640, 360);
        ASSERT_EQ(tk_osd_shape_init(), 0);
    }
};

TEST_F(OsdRegions, BoxesAndShapesStayInsideTheirStreams)
{
    tk_osd_box_list list{};
    list.count = 2;
    list.boxes[0] = {300, 200, 52, 88, 0, 1}; // reaches the right and bottom edges
    list.boxes[1] = {20, 20, 40, 40, 0, 1};
    ASSERT_EQ(tk_osd_draw_boxes(list), 0);
    tk_osd_canvas main{}, sub{};
    ASSERT_EQ(tk_hdi_osd_rgn_get_canvas_info(TK_OSD_MAIN_SHAPE, &main), 0);
    ASSERT_EQ(tk_hdi_osd_rgn_get_canvas_info(TK_OSD_SUB_SHAPE, &sub), 0);
    ASSERT_EQ(main.width, 2304); // the canvas is wider than the 1920 stream
    EXPECT_EQ(px(main, 1636, 900), 1); // left side of the first box
    EXPECT_EQ(px(main, 1918, 900), 1); // its right side at width - 2
    EXPECT_EQ(px(main, 1700, 1078), 1);
    for (int x = 1920; x < main.width; x++)
        ASSERT_EQ(px(main, x, 900), 0) << x;
    for (int y = 1080; y < main.height; y++)
        ASSERT_EQ(px(main, 1700, y), 0) << y;
    EXPECT_EQ(px(main, 108, 100), 1); // second box, left side at 20 x 1920 / 352
    EXPECT_EQ(px(sub, 544, 300), 1);
    EXPECT_EQ(px(sub, 638, 300), 1);
    for (int y = 360; y < sub.height; y++) // the sub canvas is 368 high, the stream 360
        ASSERT_EQ(px(sub, 600, y), 0) << y;

    // Three points: the region; the line is forgotten. Boxes go with the redraw.
    // Its far corner scales onto the sub canvas's edges: drawn inside the canvas only.
    tk_osd_shape region{3, 1, {{0, 0}, {1920, 0}, {1920, 1080}}};
    ASSERT_EQ(tk_osd_vg_coords_save(region), 0);
    tk_osd_shape r, l;
    tk_osd_shapes_get(&r, &l);
    EXPECT_EQ(r.count, 3);
    EXPECT_EQ(l.count, 0);
    EXPECT_EQ(px(main, 1636, 900), 0);
    EXPECT_EQ(px(main, 800, 2), 1);
    char saved[512] = "";
    tk_api_syscfg_get_osd_vg_rect(saved, sizeof saved);
    tk_osd_shape back{};
    ASSERT_EQ(tk_osd_vg_coords_load(saved, &back), 0);
    EXPECT_EQ(back.count, 3);
    EXPECT_EQ(back.points[1].x, 1920);
}

// A shape with a point off the picture is neither stored nor drawn; one stored
// that way (an older file) reads as the default, empty shape. The frame's edges
// belong to it.
TEST_F(OsdRegions, ShapesOffThePictureAreRefused)
{
    tk_osd_shape line{2, 1, {{100, 100}, {1800, 1000}}};
    ASSERT_EQ(tk_osd_vg_coords_save(line), 0);
    char kept[512] = "";
    tk_api_syscfg_get_osd_vg_line(kept, sizeof kept);
    const tk_osd_point off[] = {{INT_MIN, 0}, {200000000, 5}, {-1, 0}, {1921, 0}, {0, 1081}, {5, INT_MAX}};
    for (const tk_osd_point &p : off) {
        SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y));
        tk_osd_shape s{2, 1, {{0, 0}, p}};
        EXPECT_EQ(tk_osd_vg_coords_save(s), 16);
        char now[512] = "";
        tk_api_syscfg_get_osd_vg_line(now, sizeof now);
        EXPECT_STREQ(now, kept);
        tk_osd_shape r, l;
        tk_osd_shapes_get(&r, &l);
        EXPECT_EQ(l.count, 2);
        EXPECT_EQ(l.points[1].x, 1800);
        std::string stored = R"({"num":2,"list":[{"posx":0,"posy":0},{"posx":)" + std::to_string(p.x) +
                             R"(,"posy":)" + std::to_string(p.y) + "}]}";
        tk_osd_shape back{};
        ASSERT_EQ(tk_osd_vg_coords_load(stored.c_str(), &back), 0);
        EXPECT_EQ(back.count, 0);
    }
    tk_osd_shape edges{4, 1, {{0, 0}, {1920, 0}, {1920, 1080}, {0, 1080}}};
    EXPECT_EQ(tk_osd_vg_coords_save(edges), 0);
}

TEST_F(OsdRegions, CoversFourPerStreamCountsCapped)
{
    tk_osd_cover_record rec{};
    rec.count = 5;
    rec.color = 5;
    rec.show = 1;
    for (int i = 0; i < 5; i++)
        rec.rects[i] = {100 * i, 100, 80, 60, 1};
    ASSERT_EQ(tk_osd_cover_save(rec), 0);
    for (int i = 0; i < 4; i++) {
        EXPECT_TRUE(tk_hdi_osd_rgn_exists(TK_OSD_MAIN_COVER + i)) << i;
        EXPECT_TRUE(tk_hdi_osd_rgn_exists(TK_OSD_SUB_COVER + i)) << i;
    }
    EXPECT_FALSE(tk_hdi_osd_rgn_exists(TK_OSD_MAIN_COVER + 4));
    tk_osd_cover_record back{};
    ASSERT_EQ(tk_osd_cover_load(&back), 0);
    EXPECT_EQ(back.count, 5); // the fifth is kept, not shown
    EXPECT_EQ(back.rects[4].x, 400);

    const struct {
        const char *json;
        int count;
    } parsed[] = {
        {R"({"cover_num":99,"list":[{"posx":1,"posy":2,"width":3,"height":4,"show":1}]})", 1},
        {R"({"cover_num":99,"list":[{},{},{},{},{},{},{}]})", 5},
        {R"({"cover_num":-3,"list":[{}]})", 0},
    };
    for (auto &p : parsed) {
        tk_osd_cover_record r{};
        ASSERT_EQ(tk_osd_cover_parse(p.json, &r), 0) << p.json;
        EXPECT_EQ(r.count, p.count) << p.json;
    }
    tk_osd_shape s{};
    ASSERT_EQ(tk_osd_vg_coords_load(R"({"num":50,"list":[{"posx":1,"posy":2},{"posx":3,"posy":4}]})", &s), 0);
    EXPECT_EQ(s.count, 2);
    ASSERT_EQ(tk_osd_cover_clear(), 0);
    EXPECT_FALSE(tk_hdi_osd_rgn_exists(TK_OSD_MAIN_COVER));
}

TEST_F(OsdRegions, TextRegionFollowsItsRenderedSize)
{
    ASSERT_EQ(bitmap_create("/opt/dzk/gbk.dzk", 1, "/opt/dzk/asc16.dzk"), 0);
    g_osd_args = new osd_args();
    osd_setting &set = g_osd_args->set[0][TK_OSD_TITLE];
    osd_region &r = g_osd_args->reg[0][TK_OSD_TITLE];
    set.scale = 1;
    set.show = true;
    snprintf(set.text, sizeof set.text, "%s", "1111"); // 4 x 10 pixels
    ASSERT_EQ(osd_update_cfg(0, TK_OSD_TITLE, 0), 0);
    EXPECT_EQ(r.w, 40);
    EXPECT_EQ(r.h, 18);
    // The same byte length, narrower: the region is made again at the new size.
    snprintf(set.text, sizeof set.text, "%s", "\xD6\xD0\xD6\xD0"); // 2 x 18 pixels
    ASSERT_EQ(osd_update_cfg(0, TK_OSD_TITLE, 0), 0);
    EXPECT_EQ(r.w, 36);
    EXPECT_EQ(r.staging.size(), 36u * 18u);
    ASSERT_EQ(tk_api_osd_refresh_bitmap(&r, 3, 2), 0);
    tk_osd_canvas c{};
    ASSERT_EQ(tk_hdi_osd_rgn_get_canvas_info(r.handle, &c), 0);
    int ink = 0;
    for (int y = 0; y < 18; y++)
        for (int x = 0; x < 36; x++)
            ink += px(c, x, y) == 3;
    EXPECT_GT(ink, 40);
    // Wider again, at a larger scale.
    set.scale = 2;
    ASSERT_EQ(osd_update_cfg(0, TK_OSD_TITLE, 0), 0);
    EXPECT_EQ(r.w, 2 * 34);
    EXPECT_EQ(r.h, 34);
    EXPECT_EQ(r.staging.size(), (size_t)r.w * r.h);
    EXPECT_EQ(tk_hdi_osd_rgn_destory(r.handle), 0);
    delete g_osd_args;
    g_osd_args = nullptr;
    EXPECT_EQ(bitmap_destroy(), 0);
}

// A position set is stored as given and reads back so, at the frame's far edges
// too, while each stream draws the overlay where its text fits: against the
// edge it would cross. Without running overlays it is stored all the same.
TEST_F(OsdRegions, PositionStoredAsGivenDrawnWhereItFits)
{
    g_osd_args = new osd_args(); // streams of 1920x1080 and 640x360
    const int size[2][2] = {{400, 50}, {100, 40}};
    for (int s = 0; s < 2; s++)
        g_osd_args->reg[s][TK_OSD_TIME].w = size[s][0], g_osd_args->reg[s][TK_OSD_TIME].h = size[s][1];
    const struct {
        int x, y, main[2], sub[2];
    } cases[] = {
        {40, 40, {40, 40}, {13, 13}},          // 13.3 px on the sub stream
        {1500, 1000, {1500, 1000}, {500, 320}}, // the sub stream's text against its bottom
        {1920, 1080, {1520, 1030}, {540, 320}}, // both against the right and bottom edges
        {0, 1080, {0, 1030}, {0, 320}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        ASSERT_EQ(tk_osd_set_position(TK_OSD_TIME, c.x, c.y), 0);
        int x = -1, y = -1;
        tk_osd_get_position(TK_OSD_TIME, &x, &y);
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
        const osd_setting &main = g_osd_args->set[0][TK_OSD_TIME], &sub = g_osd_args->set[1][TK_OSD_TIME];
        EXPECT_EQ(std::vector<int>({main.x, main.y}), std::vector<int>(c.main, c.main + 2));
        EXPECT_EQ(std::vector<int>({sub.x, sub.y}), std::vector<int>(c.sub, c.sub + 2));
    }
    delete g_osd_args;
    g_osd_args = nullptr;
    ASSERT_EQ(tk_osd_set_position(TK_OSD_TIME, 1919, 1), 0);
    int x = -1, y = -1;
    tk_osd_get_position(TK_OSD_TIME, &x, &y);
    EXPECT_EQ(x, 1919);
    EXPECT_EQ(y, 1);
}

// The settings paths (web, JCP, ONVIF threads) while the overlays start and
// stop: none of them may still be in the state the stop frees (the sanitizers
// end the program when one is).
TEST_F(OsdRegions, SettingsRacingTheStop)
{
    std::atomic<bool> done{false};
    std::atomic<int> calls{0};
    std::thread settings([&] {
        for (int i = 0; !done; i++) {
            tk_osd_set_position(TK_OSD_TIME, i % 1920, 40);
            tk_osd_set_show(TK_OSD_TITLE, i & 1);
            tk_osd_set_text(TK_OSD_TITLE, i & 1 ? "abc" : "xyz");
            tk_osd_set_font_color(i % 4);
            tk_osd_set_font_size(i % 3 + 1);
            calls++;
        }
    });
    for (int cycle = 0; cycle < 6; cycle++) {
        ASSERT_EQ(sal_osd_init(), 0);
        // Settings reach the running overlays before they stop.
        int before = calls;
        for (TestDeadline d(10000); calls < before + 2 && !d.passed();)
            usleep(1000);
        EXPECT_GE(calls, before + 2);
        ASSERT_EQ(sal_osd_exit(), 0);
    }
    done = true;
    settings.join();
    EXPECT_EQ(sal_osd_exit(), -1) << "nothing left to stop";
}

// The font size and colour rules over every overlay of both streams; the
// default texts an empty setting shows and keeps; titles cut at 63 bytes on a
// character's boundary.
TEST_F(OsdRegions, FontRulesDefaultTextsAndCuts)
{
    g_osd_args = new osd_args();
    const struct {
        const char *main;
        int size, color;
        int main_scale, sub_scale, ink, outline;
    } rules[] = {
        {"1920*1080", 2, 0, 3, 1, 3, 2}, // the shipped values: white with a black outline
        {"2560*1440", 1, 1, 5, 2, 2, 0}, // larger on a main stream over 2000 wide; black
        {"1280*720", 3, 2, 2, 1, 3, 0},  // smaller, never below 1; white
        {"1280*720", 2, 3, 3, 1, 1, 0},  // red
        {"640*360", 3, 7, 1, 1, 3, 2},   // below 1280 wide; an unknown colour as the default
        {"1920*1080", 0, -1, 3, 1, 3, 2},
    };
    for (auto &r : rules) {
        SCOPED_TRACE(std::string(r.main) + " size " + std::to_string(r.size) + " colour " + std::to_string(r.color));
        tk_api_syscfg_set_video_resolution(1, r.main);
        tk_api_syscfg_set_osd_font_size(r.size);
        tk_api_syscfg_set_osd_font_color(r.color);
        ASSERT_EQ(sal_osd_set_update(), 0);
        for (int t = 0; t < TK_OSD_TYPES; t++) {
            EXPECT_EQ(g_osd_args->set[0][t].scale, r.main_scale) << t;
            EXPECT_EQ(g_osd_args->set[1][t].scale, r.sub_scale) << t;
            for (int stream = 0; stream < 2; stream++) {
                EXPECT_EQ(g_osd_args->set[stream][t].color, r.ink) << t;
                EXPECT_EQ(g_osd_args->set[stream][t].outline, r.outline) << t;
            }
        }
    }
    tk_api_syscfg_set_video_resolution(1, "1920*1080");

    // Empty texts show the defaults, which are stored.
    tk_api_syscfg_set_osd_display_name_ugc("");
    tk_api_syscfg_set_osd_display_custom_ugc("");
    ASSERT_EQ(sal_osd_set_update(), 0);
    char text[128] = "";
    tk_osd_get_text(TK_OSD_TITLE, text, sizeof text);
    EXPECT_STREQ(text, "TOVRINAX");
    EXPECT_STREQ(g_osd_args->set[0][TK_OSD_TITLE].text, "TOVRINAX");
    tk_osd_get_text(TK_OSD_CUSTOM, text, sizeof text);
    EXPECT_STREQ(text, "custom");
    EXPECT_STREQ(g_osd_args->set[1][TK_OSD_CUSTOM].text, "custom");

    std::string a20 = "a";
    for (int i = 0; i < 20; i++)
        a20 += "\xE4\xB8\xAD"; // 中
    std::string a21 = a20 + "\xE4\xB8\xAD";
    const struct {
        std::string set, stored;
    } cuts[] = {
        {a21, a20}, // 64 bytes: the cut would split the last character
        {std::string(63, 'x') + "\xE4\xB8\xAD", std::string(63, 'x')},
        {std::string(62, 'x') + "\xC3\xA9", std::string(62, 'x')}, // é
        {std::string(61, 'x') + "\xC3\xA9", std::string(61, 'x') + "\xC3\xA9"},
        {"", "TOVRINAX"},
    };
    for (auto &c : cuts) {
        ASSERT_EQ(tk_osd_set_text(TK_OSD_TITLE, c.set.c_str()), 0);
        tk_osd_get_text(TK_OSD_TITLE, text, sizeof text);
        EXPECT_EQ(text, c.stored) << c.set;
    }
    delete g_osd_args;
    g_osd_args = nullptr;
}

} // namespace
