// The LAN service's datagram parsers under libFuzzer. The input is copied into a
// buffer of its exact size (no NUL after it), so a read past the datagram is an
// ASan report; what leaves a parser must be a clean, re-formatted address.
#include "tk_jco_packet.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void check_addr(const char *a)
{
    char again[TK_JCO_ADDR_SIZE];
    if (strspn(a, "0123456789.") != strlen(a) || tk_jco_addr_canon(a, again, sizeof again) != 0 ||
        strcmp(a, again) != 0)
        abort();
}

void check_set(const tk_jco_addr_set &s)
{
    check_addr(s.ip);
    check_addr(s.mask);
    check_addr(s.gw);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<char> buf(data, data + size);
    const char *d = buf.data();
    tk_jco_classify(d, size, "95460000001");
    tk_jco_search s;
    if (tk_jco_search_parse(d, size, &s) == 0) {
        check_addr(s.localip);
        if (s.localport < 1 || s.localport > 65535)
            abort();
    }
    tk_jco_cmd_header h;
    if (tk_jco_cmd_header_parse(d, size, &h) == 0 && (strlen(h.id) >= sizeof h.id || strchr(h.cmd, ' ')))
        abort();
    char id[TK_JCO_VALUE_SIZE];
    tk_jco_addr_set a;
    if (tk_jco_ipset_parse(d, size, id, &a) == 0)
        check_set(a);
    if (tk_jco_ethcfg_parse(d, size, &a) == 0)
        check_set(a);
    int cmd = 0;
    if (tk_jco_sysctrl_cmd(d, size, &cmd) == 0 && cmd < 0)
        abort();
    return 0;
}
