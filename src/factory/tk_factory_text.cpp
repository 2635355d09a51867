// Text helpers of the command server: the request split, MAC forms, identity
// checks, and the readings of /proc and of iperf's report.
#include "tk_factory_internal.h"
#include "tk_hdi_flash.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace {

// An empty string counts as all hex.
bool all_hex(const std::string &s)
{
    for (char c : s)
        if (!isxdigit((unsigned char)c))
            return false;
    return true;
}

// A decimal number at the start of text (after blanks); false when none.
bool number_at(const char *text, double *value)
{
    // strtod skips leading blanks and takes a sign and exponent; *value is untouched when nothing
    // is read.
    char *end = nullptr;
    double v = strtod(text, &end);
    if (end == text)
        return false;
    *value = v;
    return true;
}

} // namespace

// Trailing CR/LF are stripped. name is the text before the first comma, and param the text between
// the first and second commas. Example: "set,AB12,x\r\n" gives name "set", param "AB12", has_param
// true. With no comma, param is cleared, and a null request acts as empty.
void tk_factory_request_split(const char *request, std::string *name, std::string *param, bool *has_param)
{
    std::string req = request ? request : "";
    while (!req.empty() && (req.back() == '\n' || req.back() == '\r'))
        req.pop_back();
    size_t comma = req.find(',');
    *has_param = comma != std::string::npos;
    *name = req.substr(0, comma);
    if (!*has_param) {
        param->clear();
        return;
    }
    std::string rest = req.substr(comma + 1);
    *param = rest.substr(0, rest.find(','));
}

// Takes either 17 characters with ':' at positions 2, 5, 8, 11 and 14 (i % 3 == 2), or 12
// characters as they stand. Example: "01:23:45:67:89:ab" gives "0123456789ab". Case is kept, and
// *digits is untouched on failure.
bool tk_factory_mac_compact(const std::string &text, std::string *digits)
{
    std::string out;
    if (text.size() == 17) {
        for (size_t i = 0; i < 17; i++) {
            if (i % 3 == 2) {
                if (text[i] != ':')
                    return false;
            } else {
                out += text[i];
            }
        }
    } else if (text.size() == 12) {
        out = text;
    } else {
        return false;
    }
    if (!all_hex(out))
        return false;
    *digits = out;
    return true;
}

// The reverse of tk_factory_mac_compact: "0123456789ab" becomes "01:23:45:67:89:ab".
bool tk_factory_mac_format(const std::string &digits, std::string *text)
{
    if (digits.size() != 12 || !all_hex(digits))
        return false;
    std::string out;
    for (size_t i = 0; i < 12; i += 2) {
        if (i)
            out += ':';
        out += digits.substr(i, 2);
    }
    *text = out;
    return true;
}

// The field's size comes from the flash layout. The text must be 1 to size - 1 characters of
// printable ASCII without space (0x21 to 0x7e); a 32-byte field takes at most 31 characters.
bool tk_factory_identity_valid(int field, const std::string &text)
{
    int offset = 0, size = 0;
    if (!tk_hdi_flash_id_field(field, &offset, &size))
        return false;
    if (text.empty() || text.size() > (size_t)size - 1)
        return false; // a longer text would be cut: refuse it rather than store a wrong identity
    for (char c : text)
        if (c < 0x21 || c > 0x7e)
            return false;
    return true;
}

// Example: "MemTotal:   60984 kB" gives 60984 / 1024 = 59. The result is -1 when the label is
// missing, the number is unreadable, or it is negative.
long tk_factory_meminfo_mib(const std::string &line)
{
    size_t at = line.find("MemTotal:");
    if (at == std::string::npos)
        return -1;
    double kib = 0;
    if (!number_at(line.c_str() + at + strlen("MemTotal:"), &kib) || kib < 0)
        return -1;
    return (long)kib / 1024;
}

// Gives the smallest class at or above mib: 59 gives "64" and 300 gives "512". Above 512, or
// negative, gives nullptr.
const char *tk_factory_ram_answer(long mib)
{
    static const struct {
        long up_to;
        const char *answer;
    } classes[] = {{64, "64"}, {128, "128"}, {256, "256"}, {512, "512"}};
    if (mib < 0)
        return nullptr;
    for (auto &c : classes)
        if (mib <= c.up_to)
            return c.answer;
    return nullptr;
}

long tk_factory_partitions_kib(const std::string &text)
{
    std::istringstream in(text);
    long sum = 0;
    int index = 0;
    for (std::string line; std::getline(in, line); index++) {
        line = line.substr(0, 63);
        if (line.find("mtd") == std::string::npos)
            continue;
        // The size column: ten characters from the fifteenth on.
        double kib = -1;
        bool read = line.size() > 14 && number_at(line.substr(14, 10).c_str(), &kib);
        if (!read || kib < 0) {
            if (index >= 2)
                break;
            continue;
        }
        sum += (long)kib;
    }
    return sum;
}

const char *tk_factory_rom_answer(long kib)
{
    static const struct {
        long from, to; // MiB
        const char *answer;
    } classes[] = {{17, 32, "32"}, {9, 16, "16"}, {5, 8, "8"}};
    // The division truncates: 16383 KiB is 15 MiB, which gives "16". 4 MiB or less, or above 32
    // MiB, gives nullptr.
    long mib = kib / 1024;
    for (auto &c : classes)
        if (mib >= c.from && mib <= c.to)
            return c.answer;
    return nullptr;
}

std::string tk_factory_speed_text(const std::string &iperf_output, const std::string &rssi)
{
    std::istringstream in(iperf_output);
    double sum = 0, smallest = 0, largest = 0, last = 0;
    bool any = false;
    int lines = 0;
    // Only the first 21 lines are read. The speed is the number between "Bytes" and "Mbits", and
    // zero or unreadable values are skipped.
    for (std::string line; lines < 21 && std::getline(in, line); lines++) {
        printf("result value :%s\n", line.c_str());
        size_t bytes = line.find("Bytes"), mbits = line.find("Mbits");
        if (bytes == std::string::npos || mbits == std::string::npos || mbits < bytes + 5)
            continue;
        std::string between = line.substr(bytes + 5, mbits - bytes - 5);
        printf("speed value :%s\n", between.c_str());
        double v = 0;
        if (!number_at(between.c_str(), &v) || v == 0)
            continue;
        sum += v;
        smallest = any ? std::min(smallest, v) : v;
        largest = any ? std::max(largest, v) : v;
        last = v;
        any = true;
    }
    // Sum minus the largest, smallest and last values, then divided by 4. Example: 10, 20, 30, 40,
    // 50, 60, 25 gives 235 - 60 - 10 - 25 = 140, which is 35.00. If rest is not positive, the text
    // reports rssi -100 and 0.00.
    double rest = sum - largest - smallest - last;
    char text[96];
    if (rest > 0)
        snprintf(text, sizeof text, "rssi:%s\n%10.2fMbits/sec\n", rssi.c_str(), rest / 4);
    else
        snprintf(text, sizeof text, "rssi:%s\n%10.2fMbits/sec\n", "-100", 0.0);
    return text;
}

std::string tk_factory_build_time(const char *date, const char *time)
{
    static const char months[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    char mon[4] = "";
    int day = 0, year = 0, h = 0, m = 0, s = 0;
    // Fields that fail to parse stay 0.
    sscanf(date, "%3s %d %d", mon, &day, &year);
    sscanf(time, "%d:%d:%d", &h, &m, &s);
    const char *at = strstr(months, mon);
    // The month is the offset in months / 3 + 1, so "Mar" at offset 6 gives 3. An unknown or empty
    // name gives 0.
    int month = at && mon[0] ? (int)(at - months) / 3 + 1 : 0;
    char text[64];
    snprintf(text, sizeof text, "%d-%d-%d %d:%d:%d", year, month, day, h, m, s);
    return text;
}
