// UTF-8 to GBK for the OSD texts. The code-point table is the code page 936
// mapping of the GB2312 area (lead bytes 0xA1-0xF7, trail bytes 0xA1-0xFE,
// the ideographic space excepted), built once from the C library's converter.
#include "tk_osd_font.h"

#include <algorithm>
#include <cstring>
#include <iconv.h>
#include <mutex>
#include <utility>
#include <vector>

namespace {

using Pair = std::pair<uint16_t, uint16_t>; // code point, GBK code

const std::vector<Pair> &gbk_table()
{
    static std::vector<Pair> table;
    static std::once_flag once;
    std::call_once(once, [] {
        iconv_t cd = iconv_open("UCS-4LE", "CP936");
        if (cd == (iconv_t)-1)
            return;
        for (int lead = 0xA1; lead <= 0xF7; lead++)
            for (int trail = 0xA1; trail <= 0xFE; trail++) {
                char in[2] = {(char)lead, (char)trail};
                uint32_t cp = 0;
                char *ip = in, *op = (char *)&cp;
                size_t il = 2, ol = sizeof cp;
                iconv(cd, nullptr, nullptr, nullptr, nullptr);
                if (iconv(cd, &ip, &il, &op, &ol) == (size_t)-1 || ol != 0 || cp > 0xFFFF || cp == 0x3000)
                    continue;
                table.emplace_back((uint16_t)cp, (uint16_t)(lead << 8 | trail));
            }
        iconv_close(cd);
        std::sort(table.begin(), table.end());
    });
    return table;
}

int leading_ones(unsigned char b)
{
    int n = 0;
    while (n < 8 && (b & (0x80 >> n)))
        n++;
    return n;
}

} // namespace

extern "C" {

uint16_t osd_unicode_to_gbk(uint32_t cp)
{
    if (cp < 164 || cp > 65509)
        return 0xA1A1;
    const std::vector<Pair> &t = gbk_table();
    auto it = std::lower_bound(t.begin(), t.end(), Pair{(uint16_t)cp, 0});
    return it != t.end() && it->first == cp ? it->second : 0xA1A1;
}

void osd_utf8_to_gbk(const char *utf8, char *out, size_t out_size)
{
    if (!out || out_size == 0)
        return;
    memset(out, 0, out_size);
    if (!utf8)
        return;
    const unsigned char *in = (const unsigned char *)utf8;
    size_t o = 0, limit = out_size - 1;
    while (*in && o < limit) {
        int ones = leading_ones(*in);
        int len = ones == 0 || ones == 1 || ones > 6 ? 1 : ones;
        // A sequence cut short by the end of the text ends the conversion.
        for (int k = 1; k < len; k++)
            if (!in[k])
                return;
        if (ones == 0 || ones == 1 || ones > 6) {
            out[o++] = (char)(*in & (ones == 0 ? 0xFF : 0x7F));
        } else if (ones == 2) {
            if (o + 2 > limit)
                return;
            out[o++] = (char)in[0];
            out[o++] = (char)in[1];
        } else if (ones == 3) {
            if (o + 2 > limit)
                return;
            uint32_t cp = ((in[0] & 0x0Fu) << 12) | ((in[1] & 0x3Fu) << 6) | (in[2] & 0x3Fu);
            uint16_t g = osd_unicode_to_gbk(cp);
            out[o++] = (char)(g >> 8);
            out[o++] = (char)(g & 0xFF);
        } else {
            // Four to six bytes have no GBK form: the zero bytes left there end the text.
            o += 2;
        }
        in += len;
    }
}

} // extern "C"
