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
