// Value converters, coordinate and resolution texts, and Base64 and MD5 checked
// against coreutils on random inputs. Hostile inputs sit in buffers of their exact
// size, so that any read or write past them trips the address sanitizer.
#include "tk_base64.h"
#include "tk_conv.h"
#include "tk_md5.h"
#include "tk_os.h"
#include "tk_test_process.h"
#include "tk_test_root.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// One converter pair: to_text maps a code to its text and to_code maps a text back; name is the
// key that the entry and fallback tables use.
struct pair_fns {
    const char *name;
    const char *(*to_text)(int);
    int (*to_code)(const char *);
};

// PAIR(mirror) expands to {"mirror", tk_conv_mirror_name, tk_conv_mirror_from_name}, so each table
// name must match a converter's infix exactly.
#define PAIR(n) {#n, tk_conv_##n##_name, tk_conv_##n##_from_name}
const pair_fns pairs[] = {PAIR(weekday), PAIR(colour),        PAIR(size),   PAIR(audio_input),
                          PAIR(codec),   PAIR(bitrate_mode),  PAIR(night_vision), PAIR(daynight_mode),
                          PAIR(mirror),  PAIR(white_balance), PAIR(region), PAIR(shutter)};
#undef PAIR

// This is a linear search by name. An unknown name throws, which gtest reports as a failure of the
// running test rather than letting it read a missing pair.
const pair_fns &fns(const std::string &name)
{
    for (auto &p : pairs)
        if (name == p.name)
            return p;
    throw std::runtime_error("no pair " + name);
}

struct entry {
    const char *pair;
    int code;
    const char *text;
};

// Every code and text of every pair, both ways.
const entry entries[] = {
    {"weekday", 1, "周一"}, {"weekday", 2, "周二"}, {"weekday", 3, "周三"}, {"weekday", 4, "周四"},
    {"weekday", 5, "周五"}, {"weekday", 6, "周六"}, {"weekday", 7, "周日"},
    {"colour", 0, "自动"}, {"colour", 1, "黑色"}, {"colour", 2, "白色"}, {"colour", 3, "红色"}, {"colour", 4, "绿色"},
    {"colour", 5, "蓝色"}, {"colour", 7, "粉色"}, {"colour", 8, "橙色"},
    {"size", 1, "大"}, {"size", 2, "中"}, {"size", 3, "小"},
    {"audio_input", 1, "MIC"}, {"audio_input", 2, "Line In"},
    {"codec", 10, "H264"}, {"codec", 11, "H265"}, {"codec", 100, "PCM"}, {"codec", 104, "G711U"},
    {"codec", 105, "G711A"},
    {"bitrate_mode", 0, "定码率"}, {"bitrate_mode", 1, "变码率"}, {"bitrate_mode", 2, "智能码率"},
    {"night_vision", 0, "全彩夜视"}, {"night_vision", 1, "红外夜视"}, {"night_vision", 2, "智能夜视"},
    {"daynight_mode", 0, "自动模式"}, {"daynight_mode", 1, "夜晚模式"}, {"daynight_mode", 2, "白天模式"},
    {"daynight_mode", 3, "定时打开"},
    {"mirror", 0, "正常"}, {"mirror", 1, "对角镜像"}, {"mirror", 2, "水平镜像"}, {"mirror", 3, "垂直镜像"},
    {"white_balance", 0, "自动"}, {"white_balance", 1, "日光灯"}, {"white_balance", 2, "白炽灯"},
    {"white_balance", 3, "自然光"}, {"white_balance", 4, "暖光灯"},
    {"region", 0, "关闭"}, {"region", 1, "上"}, {"region", 2, "左上"}, {"region", 3, "右上"},
    {"region", 4, "下"}, {"region", 5, "左下"}, {"region", 6, "右下"}, {"region", 7, "左"},
    {"region", 8, "右"}, {"region", 9, "中心"}, {"region", 10, "自定义"},
    {"shutter", 0, "自动"}, {"shutter", 1, "1/25"}, {"shutter", 2, "1/50"}, {"shutter", 3, "1/100"},
    {"shutter", 4, "1/125"}, {"shutter", 5, "1/250"}, {"shutter", 6, "1/500"}, {"shutter", 7, "1/1000"},
    {"shutter", 8, "1/2000"}, {"shutter", 9, "1/5000"}, {"shutter", 10, "1/10000"},
};

// What each pair answers for a code and a text it does not hold, and for NULL.
struct fallback {
    const char *pair;
    int unknown_code;
    const char *text_for_unknown; // NULL: the converter gives NULL
    // This code is expected both for a text the table does not hold and for the empty text.
    int code_for_unknown;
    int code_for_null;
};

// The unknown codes lie outside each pair's entries: colour 6 sits in the gap between 5 and 7, and
// shutter uses -1.
const fallback fallbacks[] = {
    {"weekday", 0, "error", 0, 0},
    {"colour", 6, "自动", 0, 0},
    {"size", 0, "error", 4, 4},
    {"audio_input", 0, "MIC", 1, 1},
    {"codec", 0, "H265", 0, 0},
    {"bitrate_mode", 3, nullptr, 3, 3},
    {"night_vision", 3, nullptr, 3, 3},
    {"daynight_mode", 4, nullptr, 4, 4},
    {"mirror", 4, "正常", 0, 0},
    {"white_balance", 5, "自动", 0, 0},
    {"region", 11, "关闭", 0, 0},
    {"shutter", -1, "自动", 0, 0},
};

TEST(Conv, EveryPairBothWaysAndItsFallbacks)
{
    for (auto &e : entries) {
        const pair_fns &p = fns(e.pair);
        // Both directions are checked for each entry, so a text repeated within one pair would
        // fail on the code it does not return.
        EXPECT_STREQ(p.to_text(e.code), e.text) << e.pair << " " << e.code;
        EXPECT_EQ(p.to_code(e.text), e.code) << e.pair << " " << e.text;
    }
    for (auto &f : fallbacks) {
        const pair_fns &p = fns(f.pair);
        if (f.text_for_unknown)
            EXPECT_STREQ(p.to_text(f.unknown_code), f.text_for_unknown) << f.pair;
        else
            EXPECT_EQ(p.to_text(f.unknown_code), nullptr) << f.pair;
        EXPECT_EQ(p.to_code("no such text"), f.code_for_unknown) << f.pair;
        // The empty text must give the same answer as an unknown text, while NULL is held to
        // code_for_null.
        EXPECT_EQ(p.to_code(""), f.code_for_unknown) << f.pair;
        EXPECT_EQ(p.to_code(nullptr), f.code_for_null) << f.pair;
    }
    // 7 lies beyond both audio_input codes, yet it still gives the first text, unlike 0 in the
    // fallback row.
    EXPECT_STREQ(tk_conv_audio_input_name(7), "MIC") << "every code but 2";
}

TEST(Conv, CoordinatesReadAndWriteWithinBounds)
{
    struct {
        const char *text;
        int x, y;
    } reads[] = {
        {"(12.9,-3.7)", 12, -3}, {"(0,1080)", 0, 1080},           {"(1e20,-1e20)", INT_MAX, INT_MIN},
        {"(nan,5)", 0, 5},       {"(inf,-inf)", INT_MAX, INT_MIN}, {"garbage", 0, 0},
        {"(7,x)", 7, 0},         {"", 0, 0},
    };
    // p starts at {99, 99}, so every row proves both fields are written. Fractions are cut toward
    // zero (12.9 to 12, -3.7 to -3), values beyond int clamp to INT_MAX or INT_MIN, nan and unread
    // fields give 0, and "(7,x)" keeps the 7 it read.
    for (auto &r : reads) {
        tk_conv_point p = {99, 99};
        tk_api_coord_to_struct(r.text, &p);
        EXPECT_EQ(p.x, r.x) << r.text;
        EXPECT_EQ(p.y, r.y) << r.text;
    }
    tk_api_coord_to_struct(nullptr, nullptr); // logged, no crash

    tk_conv_point p = {1920, -7};
    struct {
        size_t length;
        const char *text;
        int written;
    } writes[] = {{64, "(1920,-7)", 9}, {11, "(1920,-7)", 9}, {10, "(1920,-7", 8}, {3, "(", 1}, {2, "", 0}, {1, "", 0}};
    // These rows keep at most length - 2 characters and return how many were kept: 11 bytes hold
    // all 9, 10 bytes hold 8, 3 bytes hold "(", and 2 or 1 bytes give an empty text.
    for (auto &w : writes) {
        // The '#' fill leaves no NUL except the writer's own, so EXPECT_STREQ reads past the
        // buffer, and the sanitizer reports it, if none is written.
        std::vector<char> buf(w.length, '#');
        EXPECT_EQ(tk_conv_coord_to_text(buf.data(), buf.size(), &p), w.written) << w.length;
        EXPECT_STREQ(buf.data(), w.text) << w.length;
    }
    // A NULL buffer gets nothing written and returns 0.
    EXPECT_EQ(tk_conv_coord_to_text(nullptr, 8, &p), 0);
}

// Both ends of the range are taken; anything a cast would get wrong is refused,
// also at the edges of the 64-bit range, where doubles are 1024 apart.
TEST(Conv, WholeNumbersWithinTheirRange)
{
    const double nan = std::nan(""), inf = HUGE_VAL;
    // At the edges: 9223372036854774784 is 2^63 - 1024, the largest double below 2^63, and is
    // taken. -9223372036854777856 is -2^63 - 2048, the next double below LLONG_MIN, and is
    // refused. -0.0 counts as 0.
    struct {
        double value;
        long long lo, hi;
        bool ok;
        long long out;
    } cases[] = {
        {5, 0, 10, true, 5},
        {0, 0, 10, true, 0},
        {10, 0, 10, true, 10},
        {-0.0, 0, 10, true, 0},
        {11, 0, 10, false, 0},
        {-1, 0, 10, false, 0},
        {0.5, 0, 10, false, 0},
        {9.999999, 0, 10, false, 0},
        {nan, 0, 10, false, 0},
        {inf, 0, LLONG_MAX, false, 0},
        {-inf, LLONG_MIN, 0, false, 0},
        {1e300, LLONG_MIN, LLONG_MAX, false, 0},
        {9223372036854775808.0, LLONG_MIN, LLONG_MAX, false, 0}, // 2^63: what LLONG_MAX rounds to
        {9223372036854774784.0, LLONG_MIN, LLONG_MAX, true, 9223372036854774784LL},
        {-9223372036854775808.0, LLONG_MIN, LLONG_MAX, true, LLONG_MIN},
        {-9223372036854777856.0, LLONG_MIN, LLONG_MAX, false, 0},
        {2147483647, 1, INT_MAX, true, INT_MAX},
        {2147483648.0, 1, INT_MAX, false, 0},
    };
    for (auto &c : cases) {
        // out starts at 77, so a refused value must leave it untouched, and a taken one must
        // overwrite it.
        long long out = 77;
        EXPECT_EQ(tk_conv_whole_number(c.value, c.lo, c.hi, &out), c.ok) << c.value;
        EXPECT_EQ(out, c.ok ? c.out : 77) << c.value;
    }
}

// What a request's text must be to count as a number: atoi would read each
// refused text as some other number ("12abc" as 12, "0x10" as 0, "" as 0).
TEST(Conv, WholeTextsAreDigitsWithASignAndNothingElse)
{
    // A sign '+' and leading zeros are taken, spaces on either side are not, and a value one past
    // LLONG_MAX or INT_MAX is refused rather than wrapped.
    struct {
        const char *text;
        long long lo, hi;
        bool ok;
        long long out;
    } cases[] = {
        {"12", 0, 100, true, 12},
        {"-5", -10, 10, true, -5},
        {"+7", 0, 10, true, 7},
        {"007", 0, 10, true, 7},
        {"0", 0, 0, true, 0},
        {"9223372036854775807", LLONG_MIN, LLONG_MAX, true, LLONG_MAX},
        {"-9223372036854775808", LLONG_MIN, LLONG_MAX, true, LLONG_MIN},
        {"9223372036854775808", LLONG_MIN, LLONG_MAX, false, 0},
        {"2147483648", INT_MIN, INT_MAX, false, 0},
        {"101", 0, 100, false, 0},
        {"-1", 0, 100, false, 0},
        {"", 0, 100, false, 0},
        {"-", -10, 10, false, 0},
        {"abc", 0, 100, false, 0},
        {"12abc", 0, 100, false, 0},
        {"0x10", 0, 100, false, 0},
        {"1e3", 0, 10000, false, 0},
        {"1.0", 0, 100, false, 0},
        {" 1", 0, 100, false, 0},
        {"1 ", 0, 100, false, 0},
        {"--1", -10, 10, false, 0},
    };
    for (auto &c : cases) {
        long long out = 77;
        EXPECT_EQ(tk_conv_whole_text(c.text, c.lo, c.hi, &out), c.ok) << '"' << c.text << '"';
        EXPECT_EQ(out, c.ok ? c.out : 77) << '"' << c.text << '"';
    }
    long long out = 77;
    // A NULL text is refused and out keeps its value.
    EXPECT_FALSE(tk_conv_whole_text(nullptr, 0, 1, &out));
    EXPECT_EQ(out, 77);
}

// A text from outside the camera keeps as sent: UTF-8 as RFC 3629 has it, no
// NUL. Each text lies in a buffer of its exact length (no NUL after it).
TEST(Conv, Utf8TextsAreWellFormedWithoutANul)
{
    const struct {
        std::string text;
        bool ok;
    } cases[] = {
        {"", true},
        {"CAMA", true},
        {"摄像机", true},                                  // three bytes each
        {"\xF0\x9F\x98\x80", true},                    // U+1F600, four bytes
        {"\xC2\x80\xDF\xBF", true},                    // U+0080 and U+07FF, the two-byte ends
        {"\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80", true}, // U+0800, U+D7FF, U+E000
        {"\xF4\x8F\xBF\xBF", true},                    // U+10FFFF, the last
        {"\x7F", true},
        {std::string("CAMA\0junk", 9), false},          // a NUL inside
        {std::string("\0", 1), false},
        {std::string("CAMA\0", 5), false},               // and at the end
        {"\xFF", false},
        {"\xFF\xFE\xC0\xAF", false},
        {"\xC0\xAF", false},                             // '/' overlong
        {"\xC1\xBF", false},
        {"\xE0\x80\xAF", false},
        {"\xE0\x9F\xBF", false},                        // U+07FF in three bytes
        {"\xF0\x8F\xBF\xBF", false},                   // U+FFFF in four bytes
        {"\xED\xA0\x80", false},                        // U+D800, a surrogate
        {"\xED\xBF\xBF", false},                        // U+DFFF
        {"\xED\xA0\xBD\xED\xB8\x80", false},         // a surrogate pair (CESU-8)
        {"\xF4\x90\x80\x80", false},                   // U+110000
        {"\xF5\x80\x80\x80", false},
        {"\xF8\x88\x80\x80\x80", false},              // five bytes
        {"\x80", false},                                  // a continuation alone
        {"a\xBF" "b", false},
        {"\xC3", false},                                  // cut at the end
        {"\xE6\x91", false},
        {"\xF0\x9F\x98", false},
        {"\xE6\x91\x84\xE6\x91", false},              // the last of two cut
        {"\xC3(", false},                                 // a lead without its continuation
        {"\xE6(\x84", false},
        {"\xF0\x9F(\x80", false},
    };
    for (const auto &c : cases) {
        // The vector copy has no NUL after the text, so a check that reads even one byte past the
        // length trips the sanitizer.
        std::vector<char> exact(c.text.begin(), c.text.end());
        // An empty vector may give a null data(), so "" with length 0 stands in for the empty
        // text; a NULL pointer alone must be refused, as the check below shows.
        EXPECT_EQ(tk_conv_utf8_text(exact.empty() ? "" : exact.data(), exact.size()), c.ok)
            << testing::PrintToString(c.text);
    }
    EXPECT_FALSE(tk_conv_utf8_text(nullptr, 0));
    EXPECT_TRUE(tk_conv_utf8_text("ab\xFF", 2)) << "only the given bytes count";
}

// Every code point in its shortest form is taken but the surrogates; every
// longer form of it and every form beyond U+10FFFF is refused.
TEST(Conv, Utf8TextsTakeEveryCodePointInItsShortestFormOnly)
{
    // The form of cp in n bytes (n = 1..4), shortest or not.
    auto encode = [](unsigned cp, int n) {
        // Lead markers are indexed by byte count; entries 0 and 1 go unused because a one-byte
        // form is the code point itself.
        static const unsigned char lead[] = {0, 0, 0xC0, 0xE0, 0xF0};
        std::string out(n, '\0');
        // Continuation bytes are filled from the end, six bits each. For example, 0x20AC in three
        // bytes gives AC, then 82, then the lead E0|2 = E2, so E2 82 AC.
        for (int i = n - 1; i > 0; i--, cp >>= 6)
            out[i] = (char)(0x80 | (cp & 0x3F));
        // In a longer-than-shortest form the leftover bits are ORed into the lead, which builds
        // the overlong forms: 0x2F in two bytes gives C0 AF.
        out[0] = (char)(n == 1 ? cp : lead[n] | cp);
        return out;
    };
    // The byte count is the smallest form that holds cp: below 0x80 one byte, below 0x800 two,
    // below 0x10000 three, otherwise four.
    auto shortest = [](unsigned cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; };
    int wrong = 0;
    // The sweep starts at 1 because NUL is refused on its own. 0x200000 is the first value four
    // bytes cannot carry (3 + 3*6 = 21 bits). It stops after ten failures so the report stays
    // short.
    for (unsigned cp = 1; cp < 0x200000 && wrong < 10; cp++) {
        for (int n = shortest(cp); n <= 4 && wrong < 10; n++) {
            if (n == 1 && cp >= 0x80)
                continue;
            if ((n == 2 && cp >= 0x800) || (n == 3 && cp >= 0x10000))
                continue;
            const std::string text = encode(cp, n);
            // A form is taken only when it is the shortest one, cp is at most U+10FFFF, and cp
            // lies outside D800..DFFF.
            const bool ok = n == shortest(cp) && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
            std::vector<char> exact(text.begin(), text.end());
            // As above, the buffer holds exactly the encoded bytes with no NUL after them.
            if (tk_conv_utf8_text(exact.data(), exact.size()) != ok) {
                ADD_FAILURE() << "U+" << std::hex << cp << " in " << n << " bytes: " << (ok ? "refused" : "taken");
                wrong++;
            }
        }
    }
}

// A coordinate from outside is "(x,y)" of two whole numbers: the reader of stored
// texts (tk_api_coord_to_struct) would cut each of the refused ones to a point.
TEST(Conv, WholeCoordinatesAreTwoWholeNumbersInParentheses)
{
    // Each refused row must leave p at {77, 77}; 2147483648 is one past INT_MAX, and the
    // thirty-digit value overflows every integer type.
    struct {
        const char *text;
        bool ok;
        int x, y;
    } cases[] = {
        {"(40,40)", true, 40, 40},
        {"(0,0)", true, 0, 0},
        {"(-5,+7)", true, -5, 7},
        {"(2147483647,-2147483648)", true, INT_MAX, INT_MIN},
        {"(2147483648,0)", false, 0, 0},
        {"(12.7,30.2)", false, 0, 0},
        {"(1, 2)", false, 0, 0},
        {"( 1,2)", false, 0, 0},
        {"(1,2)x", false, 0, 0},
        {"x(1,2)", false, 0, 0},
        {"(1,2,3)", false, 0, 0},
        {"(1;2)", false, 0, 0},
        {"(,2)", false, 0, 0},
        {"(1,)", false, 0, 0},
        {"1,2", false, 0, 0},
        {"(a,b)", false, 0, 0},
        {"", false, 0, 0},
        {"(123456789012345678901234567890,1)", false, 0, 0},
    };
    for (auto &c : cases) {
        tk_conv_point p = {77, 77};
        EXPECT_EQ(tk_conv_whole_coord(c.text, &p), c.ok) << '"' << c.text << '"';
        EXPECT_EQ(p.x, c.ok ? c.x : 77) << '"' << c.text << '"';
        EXPECT_EQ(p.y, c.ok ? c.y : 77) << '"' << c.text << '"';
    }
    tk_conv_point p = {77, 77};
    // A NULL text is refused.
    EXPECT_FALSE(tk_conv_whole_coord(nullptr, &p));
}

// A set takes only the words the camera names; from_name's fallbacks are for
// stored texts.
TEST(Conv, LookupKnowsOnlyTheTablesWords)
{
    // lookup gives -1 for any word outside the table, while from_name falls back to 0 for the same
    // G726.
    EXPECT_EQ(tk_conv_codec_lookup("G711A"), 105);
    EXPECT_EQ(tk_conv_codec_lookup("G726"), -1);
    EXPECT_EQ(tk_conv_codec_from_name("G726"), 0);
    EXPECT_EQ(tk_conv_mirror_lookup("水平镜像"), 2);
    EXPECT_EQ(tk_conv_mirror_lookup("sideways"), -1);
    EXPECT_EQ(tk_conv_shutter_lookup("1/100"), 3);
    // A trailing space is enough for refusal: words must match exactly.
    EXPECT_EQ(tk_conv_shutter_lookup("1/100 "), -1);
    EXPECT_EQ(tk_conv_size_lookup(""), -1);
    EXPECT_EQ(tk_conv_size_lookup(nullptr), -1);
    EXPECT_EQ(tk_conv_colour_lookup("自动"), 0) << "the name the camera reports for its own colour";
    EXPECT_EQ(tk_conv_colour_lookup("紫色"), -1);
}

TEST(Conv, ResolutionLabelsAndLists)
{
    // The tag follows the size: 640*368 still gets VGA, 100*100 gets no tag, and 65536*65536 gets
    // the same tag as 2560*1440.
    struct {
        int w, h;
        const char *label;
    } labels[] = {
        {2560, 1440, "2560*1440 (4M)"}, {2304, 1296, "2304*1296 (3M)"}, {1920, 1080, "1920*1080 (1080P)"},
        {1280, 960, "1280*960 (960P)"}, {1280, 720, "1280*720 (720P)"}, {704, 576, "704*576 (D1)"},
        {640, 480, "640*480 (VGA)"},    {640, 368, "640*368 (VGA)"},    {352, 288, "352*288 (CIF)"},
        {320, 240, "320*240 (CIF)"},    {100, 100, "100*100"},          {65536, 65536, "65536*65536 (4M)"},
    };
    for (auto &l : labels) {
        char buf[64];
        tk_conv_resolution_label(l.w, l.h, buf, sizeof buf);
        EXPECT_STREQ(buf, l.label);
    }
    char small[8];
    // An 8-byte buffer ends with the 6 characters "1920*1" and its NUL.
    tk_conv_resolution_label(1920, 1080, small, sizeof small);
    EXPECT_STREQ(small, "1920*1");

    const char *list = "1920x1080,1280x720,640x360";
    // With a NULL count pointer the return value still gives the item count, 3 for three items.
    EXPECT_EQ(tk_conv_find_separator(list, nullptr), 3);
    int count = 0;
    // A list without a comma counts as one item, both returned and stored in count.
    EXPECT_EQ(tk_conv_find_separator("1920x1080", &count), 1);
    EXPECT_EQ(count, 1);
    struct {
        int index;
        size_t length;
        const char *item;
    } splits[] = {{0, 16, "1920x1080"}, {1, 16, "1280x720"}, {2, 16, "640x360"}, {3, 16, ""},
                  {-1, 16, ""},         {1, 9, "1280x720"},  {1, 8, ""}};
    for (auto &s : splits) {
        std::vector<char> buf(s.length, '#');
        tk_conv_resolution_split(list, s.index, buf.data(), buf.size());
        EXPECT_STREQ(buf.data(), s.item) << s.index << "/" << s.length;
    }
}

// Runs a shell loop over the files in dir once; one output line per file.
std::vector<std::string> run_over_files(const std::string &loop)
{
    std::string out;
    EXPECT_EQ(tk_test_run({"/bin/sh", "-c", loop}, &out), 0);
    std::vector<std::string> lines;
    std::istringstream in(out);
    // getline drops each newline, so the lines compare directly against computed texts.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::vector<std::string> random_inputs(bool text, int count)
{
    // The fixed seed gives the same inputs every run, so a failing index names the same input the
    // next time.
    std::mt19937 rng(20240611);
    std::vector<std::string> inputs;
    for (int i = 0; i < count; i++) {
        // Lengths run from 0 to 300, which covers empty input and every remainder modulo 3 for
        // Base64 padding.
        std::string s(rng() % 301, '\0');
        for (char &c : s)
            c = text ? (char)(1 + rng() % 255) : (char)(rng() % 256); // texts hold no NUL
        inputs.push_back(s);
    }
    return inputs;
}

std::string write_inputs(const std::string &name, const std::vector<std::string> &inputs)
{
    std::string dir = tk_test_tmpdir() + "/" + name;
    // An existing directory is reused; each file with the same index is rewritten.
    mkdir(dir.c_str(), 0755);
    for (size_t i = 0; i < inputs.size(); i++) {
        char file[32];
        // Three-digit zero padding keeps the shell glob's name order equal to index order for up
        // to 1000 inputs, so output line i belongs to input i.
        snprintf(file, sizeof file, "/%03zu", i);
        tk_test_write(dir + file, inputs[i]);
    }
    return dir;
}

TEST(Base64, AgreesWithCoreutilsBothWays)
{
    auto inputs = random_inputs(false, 120);
    std::string dir = write_inputs("b64", inputs);
    // -w0 keeps each encoding on one line and echo ends it, giving one line per file.
    auto expected = run_over_files("for f in '" + dir + "'/*; do base64 -w0 \"$f\"; echo; done");
    ASSERT_EQ(expected.size(), inputs.size());
    for (size_t i = 0; i < inputs.size(); i++) {
        size_t n = 0;
        char *text = tk_base64_encode(reinterpret_cast<const unsigned char *>(inputs[i].data()), inputs[i].size(), &n);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(std::string(text), expected[i]) << "input " << i;
        // The encoded length is four characters per started group of three bytes: 1 byte gives 4
        // and 300 bytes give 400.
        EXPECT_EQ(n, (inputs[i].size() + 2) / 3 * 4);
        tk_mem_free(text);

        std::vector<char> exact(expected[i].begin(), expected[i].end()); // no NUL after it
        size_t m = 0;
        unsigned char *bytes = tk_base64_decode(exact.data(), exact.size(), &m);
        ASSERT_NE(bytes, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(bytes), m), inputs[i]) << "input " << i;
        tk_mem_free(bytes);
    }
}

TEST(Base64, HostileTextNeverLeavesItsBuffers)
{
    // These lengths pin what the decoder yields for padding, missing padding and invalid
    // characters: "Zg==" gives 1, "Zm9vYg" gives 3, and four invalid characters still give 3
    // bytes.
    struct {
        std::string text;
        size_t out_length;
    } cases[] = {
        {"", 0}, {"=", 0}, {"==", 0}, {"Zg", 0}, {"Zg=", 0}, {"Zm9vYg", 3}, {"Zg==", 1},
        {"Zm9v====", 4}, {"!!!!", 3}, {"Zm=v", 2}, {std::string("\xff\x80\x00\x01", 4), 3},
    };
    for (auto &c : cases) {
        std::vector<char> exact(c.text.begin(), c.text.end());
        size_t n = 99;
        // The empty text is passed as NULL with length 0 and must still give a non-null result of
        // length 0.
        unsigned char *bytes = tk_base64_decode(exact.empty() ? nullptr : exact.data(), exact.size(), &n);
        ASSERT_NE(bytes, nullptr) << c.text;
        EXPECT_EQ(n, c.out_length) << c.text;
        tk_mem_free(bytes);
    }
    size_t n = 0;
    // A single byte encodes to one padded four-character group, and the reported length is 4.
    char *one = tk_base64_encode(reinterpret_cast<const unsigned char *>("M"), 1, &n);
    EXPECT_STREQ(one, "TQ==");
    EXPECT_EQ(n, 4u);
    tk_mem_free(one);
}

std::string hex(const char *text)
{
    // out is prefilled with '#'. If out[32] is not NUL after hashing, the result gets a marker and
    // can no longer equal a 32-digit sum.
    char out[33];
    memset(out, '#', sizeof out);
    tk_md5_hex_string(text, out);
    return std::string(out, 32) + (out[32] == '\0' ? "" : "<no NUL>");
}

TEST(Md5, MatchesTheRfcVectorsAndMd5sum)
{
    const char *rfc[][2] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (auto &v : rfc)
        EXPECT_EQ(hex(v[0]), v[1]) << v[0];

    // The inputs are texts without NUL because hex hashes a C string, which would stop at the
    // first NUL.
    auto inputs = random_inputs(true, 120);
    std::string dir = write_inputs("md5", inputs);
    // md5sum reads each file from stdin, and only the first 32 characters of each of its lines are
    // compared.
    auto sums = run_over_files("for f in '" + dir + "'/*; do md5sum <\"$f\"; done");
    ASSERT_EQ(sums.size(), inputs.size());
    for (size_t i = 0; i < inputs.size(); i++) {
        EXPECT_EQ(hex(inputs[i].c_str()), sums[i].substr(0, 32)) << "input " << i;
        // The same digest fed in uneven pieces.
        tk_md5_ctx ctx;
        tk_md5_init(&ctx);
        const unsigned char *p = reinterpret_cast<const unsigned char *>(inputs[i].data());
        // Step sizes run 1, 4, 13, 40, 51, 14 and so on (step * 3 % 70 + 1), and min keeps the
        // last piece within the input.
        for (size_t off = 0, step = 1; off < inputs[i].size(); off += step, step = step * 3 % 70 + 1)
            tk_md5_update(&ctx, p + off, std::min(step, inputs[i].size() - off));
        unsigned char digest[16];
        tk_md5_final(digest, &ctx);
        char text[33];
        for (int b = 0; b < 16; b++)
            snprintf(text + 2 * b, 3, "%02x", digest[b]);
        EXPECT_EQ(std::string(text), sums[i].substr(0, 32)) << "pieces of input " << i;
    }
}

} // namespace
