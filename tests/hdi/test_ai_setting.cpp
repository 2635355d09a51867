// Detection settings records: sensitivity mappings (the same for a value from
// start-up and one set at run time), records to detector parameters, the
// coordinate texts, the store round trip (stored points off the picture loading
// as the defaults), and the bounded cell-mask decode.
#include "../settings/settings_test_util.h"
#include "tk_api_ai_cells.h"
#include "tk_api_ai_setting.h"
#include "tk_api_plan.h"
#include "tk_base64.h"
#include "tk_os.h"
#include "tk_syscfg.h"
#include "tk_syscfg_keys.h"
#include "tov_timer.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

class StoreEnv : public testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_EQ(tk_api_syscfg_module_init(), 0);
        ASSERT_EQ(tov_TIMER_init(), 0);
        tk_api_plan_init();
    }
};
const auto *env = testing::AddGlobalTestEnvironment(new StoreEnv);

TEST(AiSetting, SensitivityMappings)
{
    struct {
        int (*map)(int);
        int in, out;
    } cases[] = {
        // Levels and detector values both reach motion/occlusion as values.
        {tk_api_ai_md_value, 0, 20},  {tk_api_ai_md_value, 1, 40},   {tk_api_ai_md_value, 3, 80},
        {tk_api_ai_md_value, 5, 120}, {tk_api_ai_md_value, 60, 60},  {tk_api_ai_md_value, -1, -1},
        {tk_api_ai_vg_value, 0, 10},  {tk_api_ai_vg_value, 1, 10},   {tk_api_ai_vg_value, 2, 60},
        {tk_api_ai_vg_value, 3, 100}, {tk_api_ai_vg_value, 9, 100},  {tk_api_ai_pd_level, 1, 0},
        {tk_api_ai_pd_level, 2, 1},   {tk_api_ai_pd_level, 3, 2},    {tk_api_ai_pd_level, 0, 1},
        {tk_api_ai_pd_level, 4, 1},   {tk_api_ai_pd_level, -3, 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.map(c.in), c.out) << "in " << c.in;
}

// Each range at its ends and just beyond; a number wider than the records' int
// fields fits no range, a coordinate's included.
TEST(AiSetting, RangesASetTakes)
{
    const struct {
        int range;
        long long lo, hi;
    } ranges[] = {
        {TK_AI_RANGE_SWITCH, 0, 1},     {TK_AI_RANGE_LEVEL, 0, 5},      {TK_AI_RANGE_LEVEL3, 1, 3},
        {TK_AI_RANGE_THRESH, 0, 100},   {TK_AI_RANGE_ALARM_TYPE, 0, 8}, {TK_AI_RANGE_DURATION, 1, 127},
        {TK_AI_RANGE_DIR, 0, 2},        {TK_AI_RANGE_POINT, INT32_MIN, INT32_MAX},
    };
    for (const auto &r : ranges) {
        SCOPED_TRACE(r.range);
        EXPECT_TRUE(tk_api_ai_value_fits(r.range, r.lo, "v"));
        EXPECT_TRUE(tk_api_ai_value_fits(r.range, r.hi, "v"));
        EXPECT_FALSE(tk_api_ai_value_fits(r.range, r.lo - 1, "v"));
        EXPECT_FALSE(tk_api_ai_value_fits(r.range, r.hi + 1, "v"));
    }
    EXPECT_FALSE(tk_api_ai_value_fits(-1, 0, "v")) << "no such range";
    EXPECT_FALSE(tk_api_ai_value_fits(TK_AI_RANGE_DIR + 1, 0, nullptr));
}

TEST(AiSetting, RecordsToDetectorParameters)
{
    tk_md_setting md = {};
    md.enable = 1;
    md.m_sensitivity = 3;
    tk_hdi_md_param p = tk_api_ai_md_param(&md);
    EXPECT_EQ(p.enable, 1);
    EXPECT_EQ(p.sensitivity, 80); // a level set at run time maps like the stored one

    tk_od_setting od = {};
    od.sensitivity = 2;
    EXPECT_EQ(tk_api_ai_od_value(&od), 60);

    tk_vg_line_setting line = {};
    line.sensitivity = 2, line.indoor = 1;
    line.x0 = 1, line.y0 = 2, line.x1 = 3, line.y1 = 4, line.dx0 = 5, line.dy0 = 6, line.dx1 = 7, line.dy1 = 8;
    tk_hdi_vg_config lc = tk_api_ai_vg_line_config(&line);
    EXPECT_EQ(lc.mode, 1);
    EXPECT_EQ(std::vector<int>({lc.line.sensitivity, lc.line.indoor, lc.line.count, lc.line.x0, lc.line.y0,
                                lc.line.x1, lc.line.y1, lc.line.dx0, lc.line.dy0, lc.line.dx1, lc.line.dy1}),
              std::vector<int>({60, 1, 1, 1, 2, 3, 4, 5, 6, 7, 8}));

    tk_vg_rect_setting rect = {};
    rect.sensitivity = 3, rect.dir = 2;
    rect.x0 = 10, rect.y0 = 11, rect.x1 = 12, rect.y1 = 13, rect.x2 = 14, rect.y2 = 15, rect.x3 = 16, rect.y3 = 17;
    tk_hdi_vg_config rc = tk_api_ai_vg_rect_config(&rect);
    EXPECT_EQ(rc.mode, 2);
    EXPECT_EQ(std::vector<int>({rc.rect.sensitivity, rc.rect.indoor, rc.rect.count, rc.rect.direction, rc.rect.x0,
                                rc.rect.y0, rc.rect.x1, rc.rect.y1, rc.rect.x2, rc.rect.y2, rc.rect.x3, rc.rect.y3}),
              std::vector<int>({100, 0, 1, 2, 10, 11, 12, 13, 14, 15, 16, 17}));

    tk_hd_setting hd = {};
    hd.enable = 1, hd.people_frame = 1, hd.sensitivity = 1, hd.face_enable = 1, hd.face_frame = 0;
    hd.face_sensitivity = 7; // out of range: the middle level
    tk_pd_fd_config pc = tk_api_ai_pd_fd_config(&hd);
    EXPECT_EQ(std::vector<int>({pc.person_enable, pc.people_frame, pc.person_level, pc.face_enable, pc.face_frame,
                                pc.face_level}),
              std::vector<int>({1, 1, 0, 1, 0, 1}));
}

TEST(AiSetting, CoordinateTexts)
{
    struct {
        const char *text;
        int result;
        std::vector<int> rect; // x0, y0 .. x3, y3 after reading into {-1 ..}
    } cases[] = {
        {R"({"list":[{"posx":1,"posy":2},{"posx":3,"posy":4},{"posx":5,"posy":6},{"posx":7,"posy":8}]})", 0,
         {1, 2, 3, 4, 5, 6, 7, 8}},
        // A missing entry stops the loop; the earlier points are kept.
        {R"({"list":[{"posx":1,"posy":2},{"posy":4},{"posx":5,"posy":6}]})", 0, {1, 2, -1, -1, -1, -1, -1, -1}},
        {R"({"other":1})", 0, {-1, -1, -1, -1, -1, -1, -1, -1}},
        {"not json", 16, {-1, -1, -1, -1, -1, -1, -1, -1}},
        {nullptr, 16, {-1, -1, -1, -1, -1, -1, -1, -1}},
    };
    for (const auto &c : cases) {
        tk_vg_rect_setting r = {};
        r.x0 = r.y0 = r.x1 = r.y1 = r.x2 = r.y2 = r.x3 = r.y3 = -1;
        EXPECT_EQ(tk_api_ai_vg_rect_list(c.text, &r), c.result) << (c.text ? c.text : "null");
        EXPECT_EQ(std::vector<int>({r.x0, r.y0, r.x1, r.y1, r.x2, r.y2, r.x3, r.y3}), c.rect)
            << (c.text ? c.text : "null");
    }

    tk_vg_line_setting l = {};
    EXPECT_EQ(tk_api_ai_vg_line_list(cases[0].text, &l), 0);
    EXPECT_EQ(std::vector<int>({l.x0, l.y0, l.x1, l.y1}), std::vector<int>({1, 2, 3, 4}));

    // The direction arrow written and read back; a short buffer is refused.
    tk_vg_line_setting a = {};
    a.dx0 = 100, a.dy0 = -20, a.dx1 = 1919, a.dy1 = 1079;
    char json[128];
    ASSERT_EQ(tk_api_ai_vg_line_dir_json(&a, json, sizeof json), 0);
    tk_vg_line_setting b = {};
    ASSERT_EQ(tk_api_ai_vg_line_points(json, &b), 0);
    EXPECT_EQ(std::vector<int>({b.dx0, b.dy0, b.dx1, b.dy1}), std::vector<int>({100, -20, 1919, 1079}));
    EXPECT_EQ(tk_api_ai_vg_line_dir_json(&a, json, 20), 16);
    EXPECT_EQ(tk_api_ai_vg_line_points("{", &b), 16);
    EXPECT_EQ(b.dx1, 1919);
}

TEST(AiSetting, StoreRoundTrips)
{
    tk_md_setting md = {1, 3, 0, 1, 4, 1, 15, "AAEC", ""};
    ASSERT_EQ(tk_api_ai_md_setting_save(&md), 0);
    EXPECT_EQ(json_value("/data/config/user/rw_config.json", "rw_alm_motion_detect_sensitivity"), "3");
    tk_md_setting got = {};
    ASSERT_EQ(tk_api_ai_md_get_config(&got), 0);
    EXPECT_EQ(std::vector<int>({got.enable, got.m_sensitivity, got.alarm_enable, got.alarm_type, got.white_light,
                                got.duration}),
              std::vector<int>({1, 3, 1, 4, 1, 15}));
    EXPECT_STREQ(got.cells, "AAEC");
    EXPECT_NE(got.plan[0], '\0'); // the motion strategy text

    tk_od_setting od = {1, 2, 0, 1, 5, 0, 20, "AQID", ""};
    ASSERT_EQ(tk_api_ai_od_setting_save(&od), 0);
    tk_od_setting odg = {};
    ASSERT_EQ(tk_api_ai_od_get_config(&odg), 0);
    EXPECT_EQ(std::vector<int>({odg.enable, odg.sensitivity, odg.alarm_enable, odg.alarm_type, odg.duration}),
              std::vector<int>({1, 2, 1, 5, 20}));
    EXPECT_STREQ(odg.cells, "AQID");

    // Of the person record only the sensitivity is stored.
    tk_api_syscfg_set_alm_human_shape_detect_enable(0);
    tk_hd_setting hd = {};
    hd.enable = 1, hd.sensitivity = 3;
    ASSERT_EQ(tk_api_ai_hd_setting_save(&hd), 0);
    tk_hd_setting hdg = {};
    ASSERT_EQ(tk_api_ai_hd_get_config(&hdg), 0);
    EXPECT_EQ(hdg.sensitivity, 3);
    EXPECT_EQ(hdg.enable, 0);

    // The line reports the person threshold; its points come from the shapes.
    tk_api_syscfg_set_alm_human_shape_thresh(77);
    tk_api_syscfg_set_alm_vg_line_thresh(5);
    tk_api_syscfg_set_osd_vg_line(R"({"list":[{"posx":100,"posy":200},{"posx":300,"posy":400}]})");
    tk_api_syscfg_set_osd_vg_line_dir(R"({"dir_point0_x":1,"dir_point0_y":2,"dir_point1_x":3,"dir_point1_y":4})");
    tk_vg_line_setting line = {};
    line.enable = 1, line.sensitivity = 2, line.atob_alarm_enable = 1, line.btoa_alarm_type = 6, line.duration = 9;
    ASSERT_EQ(tk_api_ai_vg_line_setting_save(&line), 0);
    tk_vg_line_setting lg = {};
    ASSERT_EQ(tk_api_ai_vg_line_get_config(&lg), 0);
    EXPECT_EQ(std::vector<int>({lg.enable, lg.sensitivity, lg.thresh, lg.atob_alarm_enable, lg.btoa_alarm_type,
                                lg.duration, lg.x0, lg.y0, lg.x1, lg.y1, lg.dx0, lg.dy0, lg.dx1, lg.dy1}),
              std::vector<int>({1, 2, 77, 1, 6, 9, 100, 200, 300, 400, 1, 2, 3, 4}));

    tk_api_syscfg_set_osd_vg_rect(
        R"({"list":[{"posx":1,"posy":2},{"posx":3,"posy":4},{"posx":5,"posy":6},{"posx":7,"posy":8}]})");
    tk_vg_rect_setting rect = {};
    rect.enable = 1, rect.sensitivity = 1, rect.enter_alarm_enable = 1, rect.leave_alarm_type = 3, rect.dir = 1;
    ASSERT_EQ(tk_api_ai_vg_rect_setting_save(&rect), 0);
    tk_vg_rect_setting rg = {};
    ASSERT_EQ(tk_api_ai_vg_rect_get_config(&rg), 0);
    EXPECT_EQ(std::vector<int>({rg.enable, rg.sensitivity, rg.enter_alarm_enable, rg.leave_alarm_type, rg.dir,
                                rg.x0, rg.y3}),
              std::vector<int>({1, 1, 1, 3, 1, 1, 8}));

    EXPECT_EQ(tk_api_ai_md_get_config(nullptr), 16);
    EXPECT_EQ(tk_api_ai_vg_rect_setting_save(nullptr), 16);
}

// Stored points off the picture (a file from before the entries refused them)
// load as the defaults, each part on its own, so no start-up draws or detects
// on them.
TEST(AiSetting, StoredPointsOffThePictureLoadAsDefaults)
{
    const char *line_ok = R"({"list":[{"posx":100,"posy":200},{"posx":300,"posy":400}]})";
    const char *arrow_ok = R"({"dir_point0_x":1,"dir_point0_y":2,"dir_point1_x":3,"dir_point1_y":4})";
    const struct {
        const char *line, *arrow;
        std::vector<int> got; // x0, y0, x1, y1, dx0, dy0, dx1, dy1
    } lines[] = {
        {R"({"list":[{"posx":-2147483648,"posy":5},{"posx":2147483647,"posy":1000}]})", arrow_ok,
         {0, 0, 0, 0, 1, 2, 3, 4}},
        {line_ok, R"({"dir_point0_x":-2147483648,"dir_point0_y":2,"dir_point1_x":3,"dir_point1_y":4})",
         {100, 200, 300, 400, 0, 0, 0, 0}},
        {R"({"list":[{"posx":100,"posy":200},{"posx":1921,"posy":400}]})", arrow_ok, {0, 0, 0, 0, 1, 2, 3, 4}},
        {R"({"list":[{"posx":0,"posy":0},{"posx":1920,"posy":1080}]})", arrow_ok, {0, 0, 1920, 1080, 1, 2, 3, 4}},
    };
    for (auto &c : lines) {
        tk_api_syscfg_set_osd_vg_line(c.line);
        tk_api_syscfg_set_osd_vg_line_dir(c.arrow);
        tk_vg_line_setting l = {};
        ASSERT_EQ(tk_api_ai_vg_line_get_config(&l), 0);
        EXPECT_EQ(std::vector<int>({l.x0, l.y0, l.x1, l.y1, l.dx0, l.dy0, l.dx1, l.dy1}), c.got) << c.line << c.arrow;
    }
    const std::vector<int> none(8, 0);
    const struct {
        const char *rect;
        std::vector<int> got; // x0, y0 .. x3, y3
    } rects[] = {
        {R"({"list":[{"posx":1,"posy":2},{"posx":3,"posy":4},{"posx":5,"posy":6},{"posx":7,"posy":200000000}]})", none},
        {R"({"list":[{"posx":1,"posy":2},{"posx":-3,"posy":4},{"posx":5,"posy":6},{"posx":7,"posy":8}]})", none},
        {R"({"list":[{"posx":1,"posy":2},{"posx":3,"posy":4},{"posx":1920,"posy":6},{"posx":7,"posy":1080}]})",
         {1, 2, 3, 4, 1920, 6, 7, 1080}},
    };
    for (auto &c : rects) {
        tk_api_syscfg_set_osd_vg_rect(c.rect);
        tk_vg_rect_setting r = {};
        ASSERT_EQ(tk_api_ai_vg_rect_get_config(&r), 0);
        EXPECT_EQ(std::vector<int>({r.x0, r.y0, r.x1, r.y1, r.x2, r.y2, r.x3, r.y3}), c.got) << c.rect;
    }
}

std::string cells_text(const std::vector<unsigned char> &packed)
{
    size_t n = 0;
    char *t = tk_base64_encode(packed.data(), packed.size(), &n);
    std::string s(t, n);
    tk_mem_free(t);
    return s;
}

TEST(AiSetting, CellMaskDecodeIsBounded)
{
    char mask[TK_AI_CELL_COUNT + 1];
    // One literal byte 0x80: only cell 0.
    ASSERT_EQ(tk_api_ai_cells_decode(cells_text({0x00, 0x80}).c_str(), mask), 0);
    EXPECT_EQ(std::string(mask), "1" + std::string(TK_AI_CELL_COUNT - 1, '0'));
    // A run of three 0xFF, then a literal 0x01: cells 0..23 and 31.
    ASSERT_EQ(tk_api_ai_cells_decode(cells_text({0xFE, 0xFF, 0x00, 0x01}).c_str(), mask), 0);
    EXPECT_EQ(std::string(mask), std::string(24, '1') + "0000000" + "1" + std::string(TK_AI_CELL_COUNT - 32, '0'));
    // A run of 128 bytes unpacks past the buffer: cut, every cell watched.
    ASSERT_EQ(tk_api_ai_cells_decode(cells_text({0x81, 0xFF}).c_str(), mask), 0);
    EXPECT_EQ(std::string(mask), std::string(TK_AI_CELL_COUNT, '1'));
    unsigned char out[TK_AI_CELL_BYTES];
    const unsigned char run[] = {0x81, 0xFF};
    EXPECT_EQ(tk_api_ai_cells_unpack(run, 2, out, sizeof out), TK_AI_CELL_BYTES);
    EXPECT_EQ(tk_api_ai_cells_unpack(run, 2, nullptr, 0), 128);
    // A control byte without its data ends the unpack.
    const unsigned char cut[] = {0x05, 0x01, 0x02};
    EXPECT_EQ(tk_api_ai_cells_unpack(cut, 3, out, sizeof out), 2);
    // Null text clears the mask and is refused.
    EXPECT_EQ(tk_api_ai_cells_decode(nullptr, mask), 16);
    EXPECT_EQ(std::string(mask), std::string(TK_AI_CELL_COUNT, '0'));
}

// A cells text a set may store: Base64 as the encoder writes it, of a packed
// mask of the 396 cells (50 bytes, up to 54 as some writers send).
TEST(AiSetting, CellsTextsThatAreMasks)
{
    char grid_text[256];
    std::string grid;
    for (int r = 0; r < 18; r++)
        grid += std::string(22, r % 2 ? '1' : '0') + ",";
    ASSERT_EQ(tk_api_ai_cells_encode(grid.c_str(), grid_text, sizeof grid_text), 0);
    const struct {
        std::string text;
        int valid;
    } cases[] = {
        {"0P8A8A==", 1},                         // the shipped mask: 49 x 0xFF, then 0xF0
        {grid_text, 1},                          // what the encoder writes
        {cells_text({0xCB, 0x00}), 1},           // a run of 54 bytes
        {cells_text({0xCA, 0x00}), 0},           // 55 bytes
        {cells_text({0xCF, 0x00}), 1},           // 50 bytes
        {cells_text({0xD0, 0x00}), 0},           // 49 bytes
        {"0P8A8A=", 0},                          // not Base64 (the decoder would read it)
        {"0P8A8A==\n", 0},
        {"0P8A8A%=", 0},
        {"", 0},
        {"AAAA", 0},
        {"xyz", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(tk_api_ai_cells_valid(c.text.c_str()), c.valid) << c.text;
    EXPECT_EQ(tk_api_ai_cells_valid(nullptr), 0);
}

// Packing gives back, unpacked, exactly what went in: runs, literals, the
// 128-byte limits of both, and a packed form that does not fit is refused.
TEST(AiSetting, CellMaskPackRoundTrips)
{
    std::vector<std::vector<unsigned char>> inputs = {
        {}, {7}, {1, 1}, {1, 2, 3}, {1, 2, 2, 3, 3, 3}, std::vector<unsigned char>(300, 0xAA)};
    std::vector<unsigned char> mixed;
    for (int i = 0; i < 260; i++)
        mixed.push_back((unsigned char)(i % 7 == 0 ? 0 : i));
    inputs.push_back(mixed);
    for (const auto &in : inputs) {
        unsigned char packed[600], back[600];
        int n = tk_api_ai_cells_pack(in.data(), (int)in.size(), packed, sizeof packed);
        ASSERT_GE(n, 0) << in.size();
        ASSERT_EQ(tk_api_ai_cells_unpack(packed, n, back, sizeof back), (int)in.size());
        EXPECT_EQ(std::vector<unsigned char>(back, back + in.size()), in);
    }
    const unsigned char three[] = {1, 2, 3};
    unsigned char small[3];
    EXPECT_EQ(tk_api_ai_cells_pack(three, 3, small, sizeof small), -1);
}

} // namespace
