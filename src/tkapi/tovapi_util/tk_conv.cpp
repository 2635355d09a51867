// Value converters as tables: each pair is one table of {code, text} and the
// answers for what the table does not hold.
#include "tk_conv.h"
#include "tk_log.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Texts are compared whole with strcmp, so each must be a NUL-terminated constant.
struct conv_entry {
    int code;
    const char *text;
};

// A table plus the answers given when a lookup misses; each message field is skipped when NULL.
struct conv_pair {
    const conv_entry *entries;
    size_t count;
    const char *other_text;    // for a code not in the table
    int other_code;            // for a text not in the table
    int null_code;             // for a NULL text
    const char *code_message;  // logged for an unknown code, or NULL
    const char *text_message;  // logged for an unknown text (given as %s), or NULL
    const char *null_message;  // logged for a NULL text, or NULL
};

// Linear scan returning the text of the first matching code; on a miss it returns other_text,
// which is NULL for bitrate_mode, night_vision and daynight_mode, so their callers get NULL for an
// unknown code.
const char *conv_name(const conv_pair &p, int code)
{
    for (size_t i = 0; i < p.count; i++)
        if (p.entries[i].code == code)
            return p.entries[i].text;
    if (p.code_message)
        tk_log_error("%s", p.code_message);
    return p.other_text;
}

// A NULL text is answered before the scan; on a miss text_message is passed as the format with the
// text as its argument.
int conv_code(const conv_pair &p, const char *text)
{
    if (!text) {
        if (p.null_message)
            tk_log_error("%s", p.null_message);
        return p.null_code;
    }
    for (size_t i = 0; i < p.count; i++)
        if (strcmp(p.entries[i].text, text) == 0)
            return p.entries[i].code;
    if (p.text_message)
        tk_log_error(p.text_message, text);
    return p.other_code;
}

// The same scan as conv_code, but silent and -1 for a NULL or unknown text, so a caller can refuse
// a value instead of taking a default.
int conv_lookup(const conv_pair &p, const char *text)
{
    for (size_t i = 0; text && i < p.count; i++)
        if (strcmp(p.entries[i].text, text) == 0)
            return p.entries[i].code;
    return -1;
}

// Expands to the array and its element count, filling the entries and count fields of a conv_pair
// together.
#define N(table) table, sizeof table / sizeof table[0]

const char unknown_mode[] = "unkown mode and set default mode";
const char unknown_string[] = "unkown string and set default mode";

const conv_entry weekday_table[] = {{1, "周一"}, {2, "周二"}, {3, "周三"}, {4, "周四"},
                                    {5, "周五"}, {6, "周六"}, {7, "周日"}};
// 0 is the camera's own colour (OSD text white with a black outline), which it
// reports as "自动": a form read and sent back names it so.
const conv_entry colour_table[] = {{0, "自动"}, {1, "黑色"}, {2, "白色"}, {3, "红色"},
                                   {4, "绿色"}, {5, "蓝色"}, {7, "粉色"}, {8, "橙色"}};
const conv_entry size_table[] = {{1, "大"}, {2, "中"}, {3, "小"}};
const conv_entry audio_input_table[] = {{1, "MIC"}, {2, "Line In"}};
const conv_entry codec_table[] = {{10, "H264"}, {11, "H265"}, {100, "PCM"}, {104, "G711U"}, {105, "G711A"}};
const conv_entry bitrate_mode_table[] = {{0, "定码率"}, {1, "变码率"}, {2, "智能码率"}};
const conv_entry night_vision_table[] = {{0, "全彩夜视"}, {1, "红外夜视"}, {2, "智能夜视"}};
const conv_entry daynight_mode_table[] = {{0, "自动模式"}, {1, "夜晚模式"}, {2, "白天模式"}, {3, "定时打开"}};
const conv_entry mirror_table[] = {{0, "正常"}, {1, "对角镜像"}, {2, "水平镜像"}, {3, "垂直镜像"}};
const conv_entry white_balance_table[] = {{0, "自动"}, {1, "日光灯"}, {2, "白炽灯"}, {3, "自然光"}, {4, "暖光灯"}};
const conv_entry region_table[] = {{0, "关闭"}, {1, "上"},  {2, "左上"}, {3, "右上"},  {4, "下"},    {5, "左下"},
                                   {6, "右下"}, {7, "左"}, {8, "右"},   {9, "中心"}, {10, "自定义"}};
const conv_entry shutter_table[] = {{0, "自动"},   {1, "1/25"},   {2, "1/50"},   {3, "1/100"},
                                    {4, "1/125"},  {5, "1/250"},  {6, "1/500"},  {7, "1/1000"},
                                    {8, "1/2000"}, {9, "1/5000"}, {10, "1/10000"}};

// The fields follow conv_pair's order: weekday answers "error" for an unknown code and 0 for an
// unknown or NULL text; size answers 4 for both text cases.
const conv_pair weekday = {N(weekday_table), "error", 0, 0, nullptr, nullptr, nullptr};
const conv_pair colour = {N(colour_table), "自动", 0, 0, nullptr, nullptr, nullptr};
const conv_pair size = {N(size_table), "error", 4, 4, nullptr, nullptr, nullptr};
const conv_pair audio_input = {N(audio_input_table), "MIC", 1, 1, nullptr, nullptr, nullptr};
const conv_pair codec = {N(codec_table), "H265", 0, 0, nullptr, nullptr, nullptr};
const conv_pair bitrate_mode = {N(bitrate_mode_table), nullptr, 3, 3, nullptr, nullptr, nullptr};
const conv_pair night_vision = {N(night_vision_table), nullptr, 3, 3, nullptr, nullptr, nullptr};
const conv_pair daynight_mode = {N(daynight_mode_table), nullptr, 4, 4, nullptr, nullptr, nullptr};
const conv_pair mirror = {N(mirror_table), "正常", 0, 0, unknown_mode, "unkown string and set default mode name:%s",
                          nullptr};
const conv_pair white_balance = {N(white_balance_table), "自动", 0, 0, unknown_mode, unknown_string, "string is null"};
const conv_pair region = {N(region_table), "关闭", 0, 0, unknown_mode, unknown_string, nullptr};
const conv_pair shutter = {N(shutter_table), "自动", 0, 0, "unkown value and set default mode", unknown_string,
                           nullptr};

#undef N

struct label_class {
    long long above; // pixel counts above this get the label
    const char *label;
};

// Tried in order with a strict comparison, so the bounds must stay largest first: 1920*1080 is
// 2073600, not above the "(3M)" bound, so it gets "(1080P)"; 2560*1440 is 3686400 and gets "(4M)".
const label_class label_classes[] = {
    {3686399, "(4M)"}, {2073600, "(3M)"}, {1228800, "(1080P)"}, {921600, "(960P)"},
    {405504, "(720P)"}, {307200, "(D1)"}, {101376, "(VGA)"},    {76799, "(CIF)"},
};

// Truncation toward zero that stays defined for any float from outside.
int float_to_int(float f)
{
    // NaN compares false with everything, so it is caught first; 2^31 is an exact float, and the
    // cast of any float at or above it would be undefined.
    if (std::isnan(f))
        return 0;
    if (f >= 2147483648.0f)
        return INT_MAX;
    if (f <= -2147483648.0f)
        return INT_MIN;
    return (int)f;
}

// snprintf of at most length - 2 characters; returns the characters written.
template <typename... A> int print_cut(char *buffer, size_t length, const char *fmt, A... args)
{
    if (!buffer || length == 0)
        return 0;
    // A single byte leaves room only for the NUL.
    if (length < 2) {
        buffer[0] = '\0';
        return 0;
    }
    // Given length - 1, snprintf writes at most length - 2 characters and a NUL; e.g. length 8
    // with "(100,200)" writes "(100,2", and since snprintf returns the full count 9, the result is
    // clamped to 6.
    int n = snprintf(buffer, length - 1, fmt, args...);
    if (n < 0)
        return 0;
    return n < (int)(length - 2) ? n : (int)(length - 2);
}

} // namespace

// Each name must match a conv_pair constant above; the macro defines the three extern "C"
// functions that the header declares for that name.
#define TK_CONV_DEFINE(name)                                                                                         \
    const char *tk_conv_##name##_name(int code) { return conv_name(name, code); }                                   \
    int tk_conv_##name##_from_name(const char *text) { return conv_code(name, text); }                              \
    int tk_conv_##name##_lookup(const char *text) { return conv_lookup(name, text); }

TK_CONV_DEFINE(weekday)
TK_CONV_DEFINE(colour)
TK_CONV_DEFINE(size)
TK_CONV_DEFINE(audio_input)
TK_CONV_DEFINE(codec)
TK_CONV_DEFINE(bitrate_mode)
TK_CONV_DEFINE(night_vision)
TK_CONV_DEFINE(daynight_mode)
TK_CONV_DEFINE(mirror)
TK_CONV_DEFINE(white_balance)
TK_CONV_DEFINE(region)
TK_CONV_DEFINE(shutter)

int tk_conv_coord_to_text(char *buffer, size_t length, const tk_conv_point *point)
{
    if (!buffer || !point)
        return 0;
    return print_cut(buffer, length, "(%d,%d)", point->x, point->y);
}

void tk_api_coord_to_struct(const char *text, tk_conv_point *point)
{
    if (!text || !point) {
        tk_log_error("param error");
        return;
    }
    float x = 0, y = 0;
    // sscanf returns the count of numbers it read; y keeps its 0 unless the second number was
    // read.
    if (sscanf(text, "(%f,%f)", &x, &y) < 1)
        x = 0;
    point->x = float_to_int(x);
    point->y = float_to_int(y);
    printf("[%s][%d] str %s x:%d y:%d\n", "tk_api_coord_to_struct", 171, text, point->x, point->y);
}

bool tk_conv_whole_number(double value, long long lo, long long hi, long long *out)
{
    // The range first, as the cast of a double outside it is undefined; -2^63 and
    // 2^63 are exact doubles, where LLONG_MAX is not.
    if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0) || std::trunc(value) != value)
        return false;
    // The double is already known to be whole and within long long, so this cast is defined; the
    // bounds are inclusive, so 5.0 with [0, 5] passes.
    long long n = (long long)value;
    if (n < lo || n > hi)
        return false;
    *out = n;
    return true;
}

bool tk_conv_whole_text(const char *text, long long lo, long long hi, long long *out)
{
    if (!text)
        return false;
    // Adding the bool skips one leading sign; at least one digit must follow, so "", "-" and "+"
    // fail.
    const char *digits = text + (*text == '-' || *text == '+');
    if (*digits < '0' || *digits > '9')
        return false;
    for (const char *c = digits; *c; c++)
        if (*c < '0' || *c > '9')
            return false;
    // On overflow strtoll clamps and sets ERANGE, so errno is cleared first; "9223372036854775808"
    // fails even with hi at LLONG_MAX.
    errno = 0;
    long long n = strtoll(text, nullptr, 10);
    if (errno == ERANGE || n < lo || n > hi)
        return false;
    *out = n;
    return true;
}

bool tk_conv_utf8_text(const char *text, size_t len)
{
    // The second byte's range after each lead byte (RFC 3629, section 4): it
    // alone rules out the overlong forms, the surrogates and what lies beyond
    // U+10FFFF; every further byte is 80..BF.
    static const struct {
        unsigned char lead_lo, lead_hi, next_lo, next_hi;
        int length;
    } leads[] = {
        {0xC2, 0xDF, 0x80, 0xBF, 2}, {0xE0, 0xE0, 0xA0, 0xBF, 3}, {0xE1, 0xEC, 0x80, 0xBF, 3},
        {0xED, 0xED, 0x80, 0x9F, 3}, {0xEE, 0xEF, 0x80, 0xBF, 3}, {0xF0, 0xF0, 0x90, 0xBF, 4},
        {0xF1, 0xF3, 0x80, 0xBF, 4}, {0xF4, 0xF4, 0x80, 0x8F, 4},
    };
    if (!text)
        return false;
    const unsigned char *p = (const unsigned char *)text, *end = p + len;
    while (p < end) {
        // Bytes 01..7F stand alone; 00 matches no lead below, so a NUL fails.
        if (*p >= 0x01 && *p <= 0x7F) {
            p++;
            continue;
        }
        int length = 0;
        // end - p > 1 keeps p[1] inside the text, and the lead ranges do not overlap; e.g. E0 A0
        // 80 gives 3, while the overlong E0 80 80 gives 0.
        for (const auto &l : leads)
            if (*p >= l.lead_lo && *p <= l.lead_hi && end - p > 1 && p[1] >= l.next_lo && p[1] <= l.next_hi)
                length = l.length;
        // A sequence that would run past end fails here, before its continuation bytes are read.
        if (length == 0 || end - p < length)
            return false;
        for (int i = 2; i < length; i++)
            if (p[i] < 0x80 || p[i] > 0xBF)
                return false;
        p += length;
    }
    return true;
}

bool tk_conv_whole_coord(const char *text, tk_conv_point *point)
{
    size_t len = text ? strlen(text) : 0;
    const char *comma = len ? strchr(text, ',') : nullptr;
    // "(0,0)" is the shortest form, hence 5; the first comma cannot sit at index 0 ('(') or at len
    // - 1 (')'), so nx and ny below never wrap.
    if (len < 5 || text[0] != '(' || text[len - 1] != ')' || !comma)
        return false;
    char x[24], y[24];
    // nx counts the characters between '(' and the first comma, and ny those between that comma
    // and ')'; e.g. "(12,-3)" has len 7 with the comma at 3, so nx is 2 and ny is 7 - 2 - 2 - 1 =
    // 2. A second comma ends up in y and fails the digit check.
    size_t nx = (size_t)(comma - text - 1), ny = len - 2 - nx - 1;
    // Parts too long for the buffers are refused rather than cut.
    if (nx >= sizeof x || ny >= sizeof y)
        return false;
    memcpy(x, text + 1, nx);
    x[nx] = '\0';
    memcpy(y, comma + 1, ny);
    y[ny] = '\0';
    long long vx = 0, vy = 0;
    if (!tk_conv_whole_text(x, INT_MIN, INT_MAX, &vx) || !tk_conv_whole_text(y, INT_MIN, INT_MAX, &vy))
        return false;
    *point = tk_conv_point{(int)vx, (int)vy};
    return true;
}

void tk_conv_resolution_label(int width, int height, char *buffer, size_t length)
{
    // Widened before multiplying, so large dimensions cannot overflow int.
    long long pixels = (long long)width * height;
    for (const label_class &c : label_classes) {
        if (pixels > c.above) {
            print_cut(buffer, length, "%d*%d %s", width, height, c.label);
            return;
        }
    }
    print_cut(buffer, length, "%d*%d", width, height); // smaller than any stream of the camera
}

int tk_conv_find_separator(const char *text, int *count)
{
    // NULL gives 0 items and an empty text gives 1; "a,b," gives 3, because the empty item after
    // the last comma counts.
    int n = 0;
    if (text) {
        n = 1;
        for (const char *p = text; *p; p++)
            n += *p == ',';
    }
    if (count)
        *count = n;
    return n;
}

void tk_conv_resolution_split(const char *text, int index, char *buffer, size_t length)
{
    if (!text || !buffer || length == 0)
        return;
    memset(buffer, 0, length);
    const char *item = text;
    // Each step moves past one comma, e.g. "1920*1080,1280*720" with index 1 copies "1280*720";
    // when the commas run out, item is NULL and the buffer stays empty.
    for (int i = 0; i < index && item; i++) {
        item = strchr(item, ',');
        if (item)
            item++;
    }
    // A negative index skips the loop, so only this check keeps it from returning item 0.
    if (!item || index < 0)
        return;
    const char *end = strchr(item, ',');
    size_t n = end ? (size_t)(end - item) : strlen(item);
    // The item must leave room for a NUL in the zeroed buffer; an item that does not fit leaves
    // the buffer empty.
    if (n >= length) {
        tk_log_error("len is too small");
        return;
    }
    memcpy(buffer, item, n);
    tk_log_error("resolution:%s", buffer);
}

bool tk_conv_text_end(const char *text, size_t length, size_t *end)
{
    const char *nul = static_cast<const char *>(memchr(text, '\0', length));
    size_t at = nul ? (size_t)(nul - text) : length;
    // Every byte after the first NUL must also be NUL: "ab\0\0" of length 4 gives end 2, while
    // "ab\0c" is refused.
    for (size_t i = at; i < length; i++)
        if (text[i])
            return false;
    *end = at;
    return true;
}
