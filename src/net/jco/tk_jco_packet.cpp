// The datagram parsers. Nothing here trusts a NUL in the data or reads past len.
#include "tk_jco_packet.h"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// Returned for every failure; the header documents it as 16.
const int kFail = 16;

// Locates the first occurrence of text anywhere in the first len bytes, so a NUL in data does not
// stop the search; an empty text or one longer than data never matches.
const char *find(const char *data, size_t len, const char *text)
{
    size_t n = strlen(text);
    if (n == 0 || n > len)
        return nullptr;
    return static_cast<const char *>(memmem(data, len, text, n));
}

bool starts_with(const char *data, size_t len, const char *text)
{
    size_t n = strlen(text);
    return len >= n && memcmp(data, text, n) == 0;
}

bool value_ends(char c, int blank_ends)
{
    return c == '#' || c == '\r' || c == '\n' || c == '\0' || (blank_ends && c == ' ');
}

// A decimal number of 1..9 digits only.
bool number_parse(const char *text, long max, long *value)
{
    // Nine digits cap the value at 999999999, so v cannot overflow a long before the max check; a
    // sign or any non-digit fails, and *value is written only on success.
    size_t n = strlen(text);
    if (n == 0 || n > 9)
        return false;
    long v = 0;
    for (size_t i = 0; i < n; i++) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        v = v * 10 + (text[i] - '0');
    }
    if (v > max)
        return false;
    *value = v;
    return true;
}

// A field that must hold an address.
bool addr_field(const char *data, size_t len, const char *key, int blank_ends, char *out)
{
    // The raw text never reaches out: out is written only when the value parses as an address.
    char raw[TK_JCO_VALUE_SIZE];
    return tk_jco_field(data, len, key, blank_ends, raw, sizeof raw) == 0 &&
           tk_jco_addr_canon(raw, out, TK_JCO_ADDR_SIZE) == 0;
}

} // namespace

// Checks run in order: a reply marker drops the datagram first; then it must carry the search line
// or, when device_id is non-empty, that id anywhere; only then does its leading text choose the
// kind. E.g. a datagram starting with "IPSET" without our id or a search line is dropped, while
// one containing our id but starting with other text is TK_JCO_OTHER.
int tk_jco_classify(const char *data, size_t len, const char *device_id)
{
    if (!data)
        return TK_JCO_DROP;
    // Replies (our own included) come back through the group and the broadcasts.
    if (find(data, len, "Device-Solution"))
        return TK_JCO_DROP;
    bool search = find(data, len, "SEARCH * HDS") != nullptr;
    bool ours = device_id && device_id[0] && find(data, len, device_id);
    if (!search && !ours)
        return TK_JCO_DROP;
    static const struct {
        const char *start;
        int kind;
    } kinds[] = {{"SEARCH * HDS", TK_JCO_SEARCH}, {"JCPMETHOD", TK_JCO_CMD}, {"IPSET", TK_JCO_IPSET}};
    for (const auto &k : kinds)
        if (starts_with(data, len, k.start))
            return k.kind;
    return TK_JCO_OTHER;
}

int tk_jco_field(const char *data, size_t len, const char *key, int blank_ends, char *out, size_t size)
{
    if (!data || !key || !out || size == 0)
        return kFail;
    out[0] = '\0';
    const char *at = find(data, len, key);
    if (!at)
        return kFail;
    // Takes the first occurrence of key; the value starts right after it and may be empty, which
    // still succeeds.
    const char *value = at + strlen(key);
    const char *end = data + len;
    size_t n = 0;
    while (value + n < end && !value_ends(value[n], blank_ends))
        n++;
    // Too long fails rather than truncating: with size 32, a 31-character value fits and a
    // 32-character one fails.
    if (n >= size)
        return kFail;
    memcpy(out, value, n);
    out[n] = '\0';
    return 0;
}

int tk_jco_addr_canon(const char *text, char *out, size_t size)
{
    struct in_addr a;
    if (!text || !out || size < TK_JCO_ADDR_SIZE || strlen(text) >= TK_JCO_ADDR_SIZE)
        return kFail;
    // inet_pton takes exactly four decimal parts 0..255 and nothing else.
    if (inet_pton(AF_INET, text, &a) != 1)
        return kFail;
    return inet_ntop(AF_INET, &a, out, (socklen_t)size) ? 0 : kFail;
}

int tk_jco_search_parse(const char *data, size_t len, tk_jco_search *out)
{
    char port[TK_JCO_PORT_SIZE];
    long value = 0;
    if (!out || !addr_field(data, len, "LOCALIP=", 0, out->localip))
        return kFail;
    // The 16-byte buffer takes up to 15 characters, but number_parse admits 9 digits, and a port
    // of 0 is refused, leaving 1..65535.
    if (tk_jco_field(data, len, "LOCALPORT=", 0, port, sizeof port) != 0 || !number_parse(port, 65535, &value) ||
        value == 0)
        return kFail;
    out->localport = (int)value;
    return 0;
}

int tk_jco_cmd_header_parse(const char *data, size_t len, tk_jco_cmd_header *out)
{
    if (!out || tk_jco_field(data, len, "ID=", 0, out->id, sizeof out->id) != 0 ||
        tk_jco_field(data, len, "JcpCmd=", 1, out->cmd, sizeof out->cmd) != 0 || out->cmd[0] == '\0')
        return kFail;
    // Both markers are searched anywhere in the datagram, and "-act set" is tested first, so it
    // wins when both appear.
    if (find(data, len, "-act set"))
        out->act = 1;
    else if (find(data, len, "-act list"))
        out->act = 0;
    else
        return kFail;
    return 0;
}

int tk_jco_ipset_parse(const char *data, size_t len, char *id, tk_jco_addr_set *out)
{
    if (!id || !out || tk_jco_field(data, len, "ID=", 0, id, TK_JCO_VALUE_SIZE) != 0)
        return kFail;
    bool ok = addr_field(data, len, "IP=", 0, out->ip) && addr_field(data, len, "SubMask=", 0, out->mask) &&
              addr_field(data, len, "GateWay=", 0, out->gw);
    return ok ? 0 : kFail;
}

int tk_jco_ethcfg_parse(const char *data, size_t len, tk_jco_addr_set *out)
{
    if (!out)
        return kFail;
    bool ok = addr_field(data, len, "-ethip ", 1, out->ip) && addr_field(data, len, "-ethmask ", 1, out->mask) &&
              addr_field(data, len, "-ethgw ", 1, out->gw);
    return ok ? 0 : kFail;
}

int tk_jco_sysctrl_cmd(const char *data, size_t len, int *cmd)
{
    const char *at = find(data, len, "-cmd");
    if (!at || !cmd)
        return kFail;
    // The value is taken to begin one character after "-cmd", whatever that character is; e.g.
    // "-cmd 12#" gives 12.
    size_t from = (size_t)(at - data) + 5; // "-cmd" and the blank after it
    if (from >= len)
        return kFail;
    char digits[TK_JCO_PORT_SIZE];
    size_t n = 0;
    // Copies at most 15 digits, stopping at the first non-digit or the datagram's end; more than 9
    // digits, or none, then fail in number_parse.
    while (from + n < len && n < sizeof digits - 1 && data[from + n] >= '0' && data[from + n] <= '9') {
        digits[n] = data[from + n];
        n++;
    }
    digits[n] = '\0';
    long value = 0;
    if (!number_parse(digits, INT_MAX, &value))
        return kFail;
    *cmd = (int)value;
    return 0;
}
