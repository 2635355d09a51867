// tovapp's OSD in what a player decodes: the clock at its place, read back by an
// outside OCR (tesseract) and changing every second; the Chinese title matching
// GNU Unifont's glyphs cell by cell; black privacy covers turning their areas
// black; stored detection shapes far off the picture replaced by the defaults
// at start.
#include "tk_test_process.h"
#include "tk_test_root.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

const int W = 1920, H = 1080, S = 3; // main stream, font scale of a 1920-wide stream

struct Frame {
    std::vector<uint8_t> y;
    int at(int x, int yy) const { return y[(size_t)yy * W + x]; }
};

Frame grab(const std::string &file)
{
    std::string out;
    EXPECT_EQ(tk_test_run({"/usr/bin/ffmpeg", "-v", "error", "-rtsp_transport", "tcp", "-i",
                           "rtsp://127.0.0.1/stream1", "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "gray",
                           "-y", file},
                          &out, {}, {}, 60000),
              0)
        << out;
    std::string raw = tk_test_read(file);
    EXPECT_EQ(raw.size(), (size_t)W * H);
    raw.resize((size_t)W * H);
    return Frame{std::vector<uint8_t>(raw.begin(), raw.end())};
}

// Unifont's glyph of a code point as rows of '1' (ink) and '0', from the hex file.
std::vector<std::string> unifont(uint32_t cp)
{
    std::ifstream f("/usr/share/unifont/unifont.hex");
    char key[8];
    snprintf(key, sizeof key, "%04X:", cp);
    std::string line;
    while (std::getline(f, line))
        if (line.compare(0, 5, key) == 0)
            break;
    std::string h = line.substr(5);
    int width = (int)h.size() / 4;
    std::vector<std::string> rows;
    for (int r = 0; r < 16; r++) {
        unsigned long bits = std::stoul(h.substr((size_t)r * width / 4, (size_t)width / 4), nullptr, 16);
        std::string row;
        for (int c = 0; c < width; c++)
            row += (bits >> (width - 1 - c)) & 1 ? '1' : '0';
        rows.push_back(row);
    }
    return rows;
}

// The glyph drawn at cell (x, y) of the picture: the centre of each scale x scale
// block after the one-pixel outline frame, white ink against the black outline
// and cover.
std::vector<std::string> glyph_at(const Frame &f, int x, int y, int width)
{
    std::vector<std::string> rows;
    for (int r = 0; r < 16; r++) {
        std::string row;
        for (int c = 0; c < width; c++)
            row += f.at(x + 1 + S * c + S / 2, y + 1 + S * r + S / 2) > 128 ? '1' : '0';
        rows.push_back(row);
    }
    return rows;
}

int differing(const std::vector<std::string> &a, const std::vector<std::string> &b)
{
    int n = 0;
    for (size_t r = 0; r < a.size() && r < b.size(); r++)
        for (size_t c = 0; c < a[r].size() && c < b[r].size(); c++)
            n += a[r][c] != b[r][c];
    return n;
}

// The clock's line at (x, y) as a plain black-on-white picture at font size for
// the OCR: the date's 10 glyphs, a gap, the time's 8 (the weekday left out).
// Where the clock's glyphs start: the date's 10, then (after a blank, the
// weekday's three CJK cells and a blank) the time's 8.
std::vector<int> clock_cells(int x)
{
    const int asc = 8 * S + 2, cjk = 16 * S + 2;
    std::vector<int> cells;
    for (int i = 0; i < 10; i++)
        cells.push_back(x + i * asc);
    int time_x = x + 11 * asc + 3 * cjk + asc;
    for (int i = 0; i < 8; i++)
        cells.push_back(time_x + i * asc);
    return cells;
}

std::string ocr_clock(const Frame &f, int x, int y, const std::string &pgm)
{
    const int pad = 12;
    std::vector<int> cells = clock_cells(x);
    // Two blank columns between glyphs: the OCR misreads the font's touching glyphs.
    const int step = 10;
    int w = pad * 2 + 19 * step, h = 16 + pad * 2;
    std::vector<uint8_t> img((size_t)w * h, 255);
    for (size_t g = 0; g < cells.size(); g++) {
        std::vector<std::string> rows = glyph_at(f, cells[g], y, 8);
        int ox = pad + (int)g * step + (g >= 10 ? step : 0);
        for (int r = 0; r < 16; r++)
            for (int c = 0; c < 8; c++)
                if (rows[r][c] == '1')
                    img[(size_t)(pad + r) * w + ox + c] = 0;
    }
    std::ofstream out(pgm, std::ios::binary);
    out << "P5\n" << w << " " << h << "\n255\n";
    out.write((const char *)img.data(), (std::streamsize)img.size());
    out.close();
    // One thread: on a loaded machine the OCR's worker threads spin against each
    // other for many times the single-threaded run. The bound is generous; a run
    // that does not end is reported, not read as an empty clock.
    std::string text;
    EXPECT_EQ(tk_test_run({"/usr/bin/tesseract", pgm, "-", "--psm", "7", "-c", "tessedit_char_whitelist=0123456789-: "},
                          &text, {"OMP_THREAD_LIMIT=1"}, {}, 120000),
              0)
        << "tesseract: " << text;
    return text;
}

std::string local_text(time_t t)
{
    t += 8 * 3600; // the shipped zone, UTC+8
    char buf[32];
    strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", gmtime(&t));
    return buf;
}

// The clock's glyphs in the frame are Unifont's glyphs of text (its space left out).
bool clock_glyphs_are(const Frame &f, int x, int y, const std::string &text)
{
    std::vector<int> cells = clock_cells(x);
    std::string chars = text.substr(0, 10) + text.substr(11);
    for (size_t g = 0; g < cells.size(); g++)
        if (differing(glyph_at(f, cells[g], y, 8), unifont((unsigned char)chars[g])) > 4)
            return false;
    return true;
}

// What the OCR read is text, but for at most two characters changed, left out or
// added: the OCR reads Unifont's small bitmap digits with the odd slip (the
// slashed zero as 9, a 3 as 9, "01" as "1"), while the glyph comparison above is
// exact.
bool ocr_reads(const std::string &read, const std::string &text)
{
    // Edit distance, one row at a time.
    std::vector<size_t> row(text.size() + 1);
    for (size_t j = 0; j <= text.size(); j++)
        row[j] = j;
    for (size_t i = 1; i <= read.size(); i++) {
        size_t diag = row[0];
        row[0] = i;
        for (size_t j = 1; j <= text.size(); j++) {
            size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (read[i - 1] != text[j - 1])});
            diag = up;
        }
    }
    return row[text.size()] <= 2;
}

// The clock shows the local time of a moment while the frame was fetched (the
// picture is taken up to two seconds before it arrives): its glyphs are that
// time's, and the OCR reads that time.
void expect_clock(const Frame &f, const std::string &read, time_t before, time_t after)
{
    std::string line = read.substr(0, read.find('\n'));
    bool shown = false, read_ok = false;
    for (time_t t = before - 2; t <= after + 1; t++) {
        std::string text = local_text(t);
        if (clock_glyphs_are(f, 40, 40, text)) {
            shown = true;
            read_ok = ocr_reads(line, text);
        }
    }
    EXPECT_TRUE(shown) << "no glyphs of a time near " << local_text(before);
    EXPECT_TRUE(read_ok) << "OCR read '" << line << "', camera time " << local_text(before);
}

TEST(OsdRun, ClockTitleAndCoversInTheDecodedMainStream)
{
    std::string root = tk_test_make_root("cam");
    std::string cfg = root + "/etc/rw_config_default.json";
    tk_test_set_default(cfg, "rw_osd_display_name_ugc", "\xE4\xB8\xAD" "A" "\xE6\x98\x9F"); // 中A星
    tk_test_set_default(cfg, "rw_osd_display_title_coord", "(760,40)");
    // Line and region detection on, their stored points far off the picture (a
    // file from before such points were refused): the camera starts and streams
    // with the default shapes.
    tk_test_set_default(cfg, "rw_alm_vg_line_enable", "1");
    tk_test_set_default(cfg, "rw_alm_vg_rect_enable", "1");
    // Black covers: one behind the clock and the title (a dark ground for the
    // white ink), one over the colour bars.
    tk_test_write(root + "/etc/rw_irregular_default.json",
                  R"({"version":"1","rw_osd_vg_rect":{"num":4,"list":[{"posx":0,"posy":0},)"
                  R"({"posx":200000000,"posy":0},{"posx":200000000,"posy":1080},{"posx":0,"posy":1080}]},)"
                  R"("rw_osd_vg_line":{"num":2,"list":[{"posx":-2147483648,"posy":5},{"posx":2147483647,"posy":1000}]},)"
                  R"("rw_osd_vg_line_dir":{"dir_point0_x":2147483647,"dir_point0_y":0,"dir_point1_x":0,"dir_point1_y":0},)"
                  R"("rw_osd_vg_cover_rect":{"cover_num":2,"cover_show":1,"cover_color":0,"list":[)"
                  R"({"posx":20,"posy":20,"width":900,"height":80,"show":1},)"
                  R"({"posx":960,"posy":600,"width":320,"height":180,"show":1}]}})");
    tk_test_write(root + "/data/tk_log_config.json", "{}"); // information lines too
    TestProcess app({tk_test_bin("tovapp")}, {"TK_ROOT=" + root});
    ASSERT_TRUE(app.wait_output("start  doEventLoop", 120000)) << app.output();
    ASSERT_TRUE(app.wait_output("osd_proc start", 60000)) << app.output();
    for (const char *line : {"rw_osd_vg_line out of the picture, default line",
                             "rw_osd_vg_line_dir out of the picture, default arrow",
                             "rw_osd_vg_rect out of the picture, default region", "coords out of the picture, default shape"})
        EXPECT_NE(app.output().find(line), std::string::npos) << line;
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));

    time_t before = time(nullptr);
    Frame first = grab(tk_test_tmpdir() + "/first.gray");
    time_t after = time(nullptr);

    // The covers: their areas black (Y 16), the bars around the second one not.
    auto mean = [&](const Frame &f, int x0, int y0, int x1, int y1) {
        long sum = 0, n = 0;
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++)
                sum += f.at(x, y), n++;
        return (int)(sum / n);
    };
    EXPECT_LE(mean(first, 970, 610, 1270, 770), 24);
    EXPECT_GE(mean(first, 970, 560, 1270, 590), 60);
    EXPECT_LE(mean(first, 720, 25, 900, 35), 24); // the first cover, beside the text

    // The title, cell by cell, against Unifont (at most a few cells off after coding).
    const uint32_t title[] = {0x4E2D, 0x41, 0x661F};
    int x = 760;
    for (uint32_t cp : title) {
        std::vector<std::string> want = unifont(cp);
        int width = (int)want[0].size();
        std::vector<std::string> got = glyph_at(first, x, 40, width);
        EXPECT_LE(differing(got, want), 4) << std::hex << cp;
        x += width * S + 2;
    }

    // The clock: what the OCR reads is the camera's local time when the frame was taken.
    std::string read = ocr_clock(first, 40, 40, tk_test_tmpdir() + "/clock1.pgm");
    expect_clock(first, read, before, after);

    // A second later the clock shows another time.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    before = time(nullptr);
    Frame second = grab(tk_test_tmpdir() + "/second.gray");
    after = time(nullptr);
    std::string read2 = ocr_clock(second, 40, 40, tk_test_tmpdir() + "/clock2.pgm");
    expect_clock(second, read2, before, after);
    EXPECT_NE(read2, read);
}

} // namespace
