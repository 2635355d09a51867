// Address texts and numbers. Addresses travel as 32-bit values with the first
// octet in the top byte; a text from outside becomes one only through the strict
// parsers here, and every text put into a command is formatted again from the
// number, so nothing but digits and dots ever reaches a shell.
#include "tov_net_internal.h"
#include "tk_log.h"

#include <cstdio>

namespace {

// parts decimal parts separated by dots, with a dot after the last one when
// trailing_dot, and nothing else.
bool parse_parts(const char *text, int parts, bool trailing_dot, uint32_t *out)
{
    unsigned p[4];
    const char *end = tov_net_parts_read(text, parts, trailing_dot, p);
    if (!end || *end != '\0')
        return false;
    uint32_t value = 0;
    for (int i = 0; i < parts; i++)
        value = value << 8 | p[i];
    *out = value;
    return true;
}

// Ranges no LAN host of the camera's may sit in.
const struct {
    uint32_t net, mask;
    const char *what;
} not_lan[] = {
    {0x00000000u, 0xff000000u, "this network (0/8)"},
    {0x7f000000u, 0xff000000u, "loopback (127/8)"},
    {0xa9fe0000u, 0xffff0000u, "link-local (169.254/16)"},
    {0xe0000000u, 0xf0000000u, "multicast (224/4)"},
    {0xf0000000u, 0xf0000000u, "reserved or broadcast (240/4)"},
};

// Why ip cannot be a host of the network under mask, or nullptr when it can.
const char *host_refusal(uint32_t ip, uint32_t mask)
{
    for (const auto &r : not_lan)
        if ((ip & r.mask) == r.net)
            return r.what;
    uint32_t host = ip & ~mask;
    if (host == 0)
        return "the network's own address";
    if (host == ~mask)
        return "the network's broadcast address";
    return nullptr;
}

bool mask_usable(uint32_t mask)
{
    uint32_t hosts = ~mask;
    // Contiguous ones: the host part is all ones below them; /31 and /32 leave no host.
    return mask != 0 && (hosts & (hosts + 1)) == 0 && hosts >= 3;
}

} // namespace

const char *tov_net_parts_read(const char *text, int count, int trailing_dot, unsigned *parts)
{
    const char *c = text;
    if (!c || count < 1 || count > 4)
        return nullptr;
    for (int i = 0; i < count; i++) {
        unsigned value = 0;
        int digits = 0;
        for (; *c >= '0' && *c <= '9'; c++) {
            if (++digits > 3)
                return nullptr;
            value = value * 10 + (unsigned)(*c - '0');
        }
        if (digits == 0 || value > 255)
            return nullptr;
        parts[i] = value;
        if (i < count - 1 || trailing_dot) {
            if (*c != '.')
                return nullptr;
            c++;
        }
    }
    return c;
}

uint32_t tov_net_ip_str_to_u32(const char *text)
{
    // Lenient on purpose: it reads back what the system itself wrote.
    uint32_t value = 0;
    uint8_t part = 0;
    for (const char *c = text ? text : ""; *c; c++) {
        if (*c == '.') {
            value = value << 8 | part;
            part = 0;
        } else if (*c >= '0' && *c <= '9') {
            part = (uint8_t)(part * 10 + (*c - '0'));
        }
    }
    return value << 8 | part;
}

void tov_net_ip_u32_to_str(uint32_t ip, char *text, size_t len)
{
    if (!text || len == 0)
        return;
    snprintf(text, len, "%lu.%lu.%lu.%lu", (unsigned long)(ip >> 24), (unsigned long)(ip >> 16 & 0xff),
             (unsigned long)(ip >> 8 & 0xff), (unsigned long)(ip & 0xff));
}

tov_net_text tov_net_text_of(uint32_t ip)
{
    tov_net_text t;
    tov_net_ip_u32_to_str(ip, t.s, sizeof t.s);
    return t;
}

int tov_net_ip_text_valid(const char *text)
{
    uint32_t ip;
    return tov_net_addr_parse(text, &ip) ? 0 : TK_ERR_FAIL;
}

bool tov_net_addr_parse(const char *text, uint32_t *ip)
{
    return parse_parts(text, 4, false, ip);
}

bool tov_net_addr_parse_opt(const char *text, uint32_t *ip)
{
    if (!text || text[0] == '\0' || (text[0] == '0' && text[1] == '\0')) {
        *ip = 0;
        return true;
    }
    return tov_net_addr_parse(text, ip);
}

bool tov_net_segment_parse(const char *text, uint32_t *prefix)
{
    uint32_t value;
    if (!parse_parts(text, 3, true, &value))
        return false;
    *prefix = value << 8;
    return true;
}

bool tov_net_host_parse(const char *text, uint32_t *host)
{
    return parse_parts(text, 1, false, host);
}

uint32_t tov_net_setting_addr(int (*get)(char *, int), const char *key)
{
    char text[32] = "";
    uint32_t ip = 0;
    if (get(text, sizeof text) != 0)
        return 0;
    if (!tov_net_addr_parse_opt(text, &ip)) {
        tk_log_error("%s is not an address: %s", key, text);
        return 0;
    }
    return ip;
}

int tov_net_check_gateway(const char *ip, char *gw, size_t gw_len)
{
    uint32_t address = 0, gateway = 0;
    if (!ip) {
        tk_log_error("check ip NULL");
        return TK_ERR_FAIL;
    }
    if (!tov_net_addr_parse(ip, &address) || address == 0) {
        tk_log_error("ip error %s", ip);
        return TK_ERR_FAIL;
    }
    if (gw_len <= 15) {
        tk_log_error("gw_len too short");
        return TK_ERR_FAIL;
    }
    if (!gw || !tov_net_addr_parse_opt(gw, &gateway)) {
        tk_log_error("invalid gw address:%s\n", gw ? gw : "");
        return TK_ERR_FAIL;
    }
    // A gateway outside the address's /24 becomes that /24's first host.
    if ((gateway & 0xffffff00u) != (address & 0xffffff00u))
        gateway = (address & 0xffffff00u) | 1;
    tov_net_ip_u32_to_str(gateway, gw, gw_len);
    return 0;
}

int tov_net_lan_addr_check(uint32_t ip, uint32_t mask, uint32_t gw)
{
    const char *why = nullptr;
    if (!mask_usable(mask))
        why = "not a LAN's mask";
    else if ((why = host_refusal(ip, mask)) == nullptr && gw != 0) {
        if ((gw & mask) != (ip & mask))
            why = "gateway outside the network";
        else if (host_refusal(gw, mask))
            why = "gateway not a host of the network";
        else if (gw == ip)
            why = "the gateway's own address"; // the router's: the camera would take it from the LAN
    }
    if (!why)
        return 0;
    tk_log_error("address %s mask %s gateway %s refused: %s", tov_net_text_of(ip).s, tov_net_text_of(mask).s,
                 tov_net_text_of(gw).s, why);
    return TK_ERR_FAIL;
}
