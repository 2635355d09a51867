// Configuring an interface: DHCP client, static address with its read-back,
// default route, route flush and /etc/resolv.conf. Every command runs through the
// system-command service; its lines hold fixed words, interface names of this
// module and addresses formatted from numbers, and the one other text (the DHCP
// host name) goes in quoted.
#include "tov_net_internal.h"
#include "tk_log.h"
#include "tk_product.h"
#include "tk_root.h"
#include "tk_shell.h"
#include "tk_syscall.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

bool route_flush_device(const char *dev)
{
    return dev && (strcmp(dev, TOV_NET_ETH) == 0 || strcmp(dev, TOV_NET_WLAN) == 0);
}

// The address and mask "ifconfig IFNAME" shows, in the layout of the board's
// ifconfig: false when the command cannot run or its output is not that layout.
bool ifconfig_read(const char *ifname, uint32_t *ip, uint32_t *mask)
{
    char command[64], output[TK_SYSCALL_OUTPUT_MAX] = "", pattern[160];
    char hwaddr[32], addr[32], bcast[32], netmask[32];
    snprintf(command, sizeof command, "ifconfig %s", ifname);
    if (tk_syscall_popen(command, output, sizeof output, TOV_NET_CMD_WAIT_MS) != 0) {
        tk_log_error("can open pip");
        return false;
    }
    snprintf(pattern, sizeof pattern, "%s Link encap:Ethernet  HWaddr %%31s  inet addr:%%31s  Bcast:%%31s  Mask:%%31s",
             ifname);
    return sscanf(output, pattern, hwaddr, addr, bcast, netmask) == 4 && tov_net_addr_parse(addr, ip) &&
           tov_net_addr_parse(netmask, mask);
}

} // namespace

int tov_net_run(const char *command)
{
    return tk_syscall(TK_SYSCALL_MODE_WAIT, command, TOV_NET_CMD_WAIT_MS);
}

int tov_net_runf(const char *fmt, ...)
{
    char command[TK_SYSCALL_COMMAND_MAX];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(command, sizeof command, fmt, ap);
    va_end(ap);
    if (n < 0 || (size_t)n >= sizeof command) {
        tk_log_error("sprintf\n");
        return -1;
    }
    return tov_net_run(command);
}

int tov_net_dhcp_stop(void)
{
    return tov_net_run("killall udhcpc") == 0 ? 0 : TK_ERR_FAIL;
}

int tov_net_dhcp_start(const char *ifname)
{
    char model[8] = "", host[32], command[128];
    if (tk_product_model_code(model, sizeof model) != 0 || model[0] == '\0')
        snprintf(model, sizeof model, "%s", TOV_NET_DEFAULT_HOSTNAME);
    tk_shell_quote(model, host, sizeof host);
    snprintf(command, sizeof command, "udhcpc -i %s -x hostname:%s &", ifname, host);
    if (tov_net_run(command) != 0) {
        tk_log_error("system call dhcp start fail cmd is %s ", command);
        return TK_ERR_FAIL;
    }
    tk_log_info("udhcpc is started cmd is %s ", command);
    return 0;
}

int tov_net_route_flush(const char *dev)
{
    if (!route_flush_device(dev)) {
        tk_log_error("bad devicename; %s", dev ? dev : "");
        return TK_ERR_FAIL;
    }
    // A route names its device as the third ("1.2.3.0/24 dev D ...") or the fifth
    // ("default via G dev D") field; the multicast route stays.
    int rc = tov_net_runf("ip route | while read a b c d e f; do "
                          "if [ \"$c\" = %s -o \"$e\" = %s ] && [ \"$a\" != 224.0.0.0/4 ]; then "
                          "route del -net \"$a\" dev %s; fi; done",
                          dev, dev, dev);
    return rc == 0 ? 0 : TK_ERR_FAIL;
}

int tov_net_route_add_default(int n, uint32_t gw)
{
    if (tov_net_runf("route add default gw %s dev eth%d", tov_net_text_of(gw).s, n) != 0) {
        tk_log_error("system call route fail\n");
        return TK_ERR_FAIL;
    }
    return 0;
}

int tov_net_set_default_gw(int n, const char *gw)
{
    uint32_t address = 0;
    if (n < 0 || !tov_net_addr_parse(gw, &address)) {
        tk_log_error("invalid gw address:%s\n", gw ? gw : "");
        return TK_ERR_FAIL;
    }
    return tov_net_route_add_default(n, address);
}

int tov_net_write_resolv(uint32_t dns1, uint32_t dns2)
{
    std::string path = tk_path(TOV_NET_RESOLV);
    tov_net_text t1 = tov_net_text_of(dns1), t2 = tov_net_text_of(dns2);
    FILE *f = fopen(path.c_str(), "we");
    if (!f) {
        tk_log_error("can not open dns file %s ", path.c_str());
        return TK_ERR_FAIL;
    }
    // An unset server (0) gets no line: "nameserver 0.0.0.0" would be tried in vain.
    bool ok = (dns1 == 0 || fprintf(f, "nameserver    %s\n", t1.s) > 0) &&
              (dns2 == 0 || fprintf(f, "nameserver    %s\n", t2.s) > 0);
    ok = fclose(f) == 0 && ok;
    if (!ok) {
        tk_log_error("write_nameserver %s,%s failed ", t1.s, t2.s);
        return TK_ERR_FAIL;
    }
    return 0;
}

int tov_net_append_nameserver(const char *ip)
{
    uint32_t address = 0;
    if (!tov_net_addr_parse(ip, &address)) {
        tk_log_error("invalid nameserver address:%s", ip ? ip : "");
        return TK_ERR_FAIL;
    }
    FILE *f = fopen(tk_path(TOV_NET_RESOLV).c_str(), "ae");
    if (!f) {
        tk_log_error("open dns file fail\n");
        return TK_ERR_FAIL;
    }
    bool ok = fprintf(f, "nameserver %s\n", tov_net_text_of(address).s) > 0;
    ok = fclose(f) == 0 && ok;
    return ok ? 0 : TK_ERR_FAIL;
}

int tov_net_static_apply(const char *ifname, uint32_t ip, uint32_t mask, uint32_t gw, uint32_t dns1,
                         uint32_t dns2)
{
    char command[96];
    tov_net_text ip_text = tov_net_text_of(ip), gw_text = tov_net_text_of(gw);
    // The address is set before the route is added: a route through a gateway the
    // interface cannot reach yet is refused, so this command does not run in the
    // background.
    snprintf(command, sizeof command, "ifconfig %s %s  netmask %s", ifname, ip_text.s, tov_net_text_of(mask).s);
    tk_log_info("config ip manual %s !", command);
    if (tov_net_run(command) != 0) {
        tk_log_error("set %s failed ", command);
        return TK_ERR_FAIL;
    }
    if (gw != 0) {
        snprintf(command, sizeof command, "route add default gw %s &", gw_text.s);
        if (tov_net_run(command) != 0)
            tk_log_error("set %s failed", command);
    }
    if (tov_net_write_resolv(dns1, dns2) != 0)
        return TK_ERR_FAIL;
    tk_sleep_ms(TOV_NET_READBACK_WAIT_MS);
    uint32_t read_ip = 0, read_mask = 0;
    if (!ifconfig_read(ifname, &read_ip, &read_mask) || read_ip != ip || read_mask != mask) {
        tk_log_error("get ip failed.");
        return TK_ERR_FAIL;
    }
    return 0;
}

int tov_net_apply(const char *ifname, int dhcp, const char *ip, const char *mask, const char *gw,
                  const char *dns1, const char *dns2)
{
    if (!ifname) {
        tk_log_error("dev is null paramter. ");
        return TK_ERR_FAIL;
    }
    uint32_t v_ip = 0, v_mask = 0, v_gw = 0, v_dns1 = 0, v_dns2 = 0;
    if (!dhcp && !(tov_net_addr_parse(ip, &v_ip) && tov_net_addr_parse(mask, &v_mask) &&
                   tov_net_addr_parse_opt(gw, &v_gw) && tov_net_addr_parse_opt(dns1, &v_dns1) &&
                   tov_net_addr_parse_opt(dns2, &v_dns2) && v_ip != 0 && v_mask != 0)) {
        tk_log_error("ip mask or gw is error");
        return TK_ERR_FAIL;
    }
    tov_net_applying applying;
    tov_net_route_flush(TOV_NET_WLAN);
    tov_net_dhcp_stop();
    if (dhcp) {
        tk_sleep_ms(TOV_NET_DHCP_WAIT_MS);
        return tov_net_dhcp_start(ifname);
    }
    tov_net_run("ifconfig eth0 down");
    int rc = tov_net_static_apply(ifname, v_ip, v_mask, v_gw, v_dns1, v_dns2);
    tov_net_runf("ifconfig eth0 mtu %d up", TOV_NET_MTU);
    return rc;
}

int tov_net_apply_eth0(int dhcp, const char *ip, const char *mask, const char *gw, const char *dns1,
                       const char *dns2)
{
    return tov_net_apply(TOV_NET_ETH, dhcp, ip, mask, gw, dns1, dns2);
}
