// The maintenance datagrams: "JCPMETHOD" commands (a table of command and act)
// and "IPSET", and what they change.
#include "tk_jco_internal.h"

#include "tk_log.h"
#include "tk_os.h"
#include "tk_syslog.h"
#include "tov_net.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace {

const int kSysctrlReset = 2;
const int kResetRebootMs = 4000;
// Right after an address change the application takes the new address up, within
// a pass or two of its network task (1 s each), several on a busy board: a set
// meanwhile waits for it. A datagram came in over the network, so the link is
// only between addresses, and the set is dropped only when the wait runs out.
const int kNetTypeWaitMs = 10000;
const int kNetTypePollMs = 100;

// The last address a peer set, so that a repeated datagram changes nothing.
std::mutex bak_mutex;
tk_jco_addr_set bak = {"", "", ""};
std::atomic<bool> sysctrl_running{false};

std::string peer_text(const sockaddr_in *from)
{
    char ip[INET_ADDRSTRLEN] = "?";
    if (from)
        inet_ntop(AF_INET, &from->sin_addr, ip, sizeof ip);
    return ip;
}

// Replies go to the sender and to 255.255.255.255 at the sender's port.
void reply(int sock, const sockaddr_in *from, const char *text, int n, int size)
{
    if (n >= size)
        n = size - 1;
    tk_jco_udp_send_resp(sock, text, n, from, 1);
}

bool wired_or_wifi(int type)
{
    return type == 1 || type == 2;
}

// The application's network type once it has an address, or what it is when
// the wait runs out or the find task is asked to stop (the port's only reader
// must not hold its stop up; its sleeps no longer sleep then).
int net_type_settled(void)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kNetTypeWaitMs);
    int type = tk_jco_net_type();
    while (!wired_or_wifi(type) && !tk_task_stop_requested() && std::chrono::steady_clock::now() < deadline) {
        tk_sleep_ms(kNetTypePollMs);
        type = tk_jco_net_type();
    }
    return type;
}

void ethcfg_list(int sock, const char *, size_t, const sockaddr_in *from)
{
    tk_jco_netcfg net = tk_jco_netcfg_get();
    char text[256];
    int n = snprintf(text, sizeof text,
                     "JCPMETHOD [Success]nic=%s;ethip=%s;ethmask=%s;ethgw=%s;ethdhcp=0;nreticle=0;ipadaen=0;dns=%s;"
                     "ethmac=%s;ipcheck=0;\r\nDevice-ID:%s\r\n",
                     "eth0", net.ip, net.mask, net.gw, net.dns1, tk_jco_dev.mac, tk_jco_dev.id);
    reply(sock, from, text, n, sizeof text);
}

void ethcfg_set(int, const char *data, size_t len, const sockaddr_in *from)
{
    tk_jco_addr_set a;
    if (tk_jco_ethcfg_parse(data, len, &a) != 0) {
        tk_log_error("===>>>[%s_L%d] ethcfg set: -ethip, -ethmask and -ethgw must be addresses\n", __func__, __LINE__);
        return;
    }
    tk_jco_set_ethcfg(a.ip, a.mask, a.gw, peer_text(from).c_str());
}

void sysctrl_set(int, const char *data, size_t len, const sockaddr_in *from)
{
    tk_log_error("jco: sysctrl from %s", peer_text(from).c_str());
    tk_jcp_rtsp_sysctrl_set(std::string(data, strnlen(data, len)).c_str());
}

void version_list(int sock, const char *, size_t, const sockaddr_in *from)
{
    const tk_jco_device &d = tk_jco_dev;
    char text[512];
    int n = snprintf(text, sizeof text,
                     "JCPMETHOD [Success]solution=sstar;platform=TOV;jcpver=3.0;kernelver=Thu Jul 9 15:46:54 CST 2015;"
                     "serverver=%s;webver=V2.3.4-20201224;devname=%s;devtype=%s;devid=%s;devtype_select=0;"
                     "custom_ui=TOV;verifystr=;",
                     d.devver, TK_JCO_DEVNAME, d.devtype, d.id);
    reply(sock, from, text, n, sizeof text);
}

struct command {
    const char *name;
    int act;
    void (*run)(int sock, const char *data, size_t len, const sockaddr_in *from);
};

const command commands[] = {
    {"ethcfg", 0, ethcfg_list},
    {"ethcfg", 1, ethcfg_set},
    {"sysctrl", 1, sysctrl_set},
    {"version", 0, version_list},
};

} // namespace

void tk_jco_cmd_handle(int sock, const char *data, size_t len, const sockaddr_in *from)
{
    tk_jco_cmd_header h;
    if (tk_jco_cmd_header_parse(data, len, &h) != 0) {
        tk_log_error("===>>>[%s_L%d] tk_parse_jco_cmd_header failed\n", __func__, __LINE__);
        return;
    }
    if (strcmp(h.id, tk_jco_dev.id) != 0)
        return;
    tk_log_error("===>>>[%s_L%d] jco cmd header: id=[%s] jcpcmd=[%s] act=[%d]\n", __func__, __LINE__, h.id, h.cmd,
                 h.act);
    for (const command &c : commands)
        if (c.act == h.act && strcmp(c.name, h.cmd) == 0) {
            c.run(sock, data, len, from);
            return;
        }
}

void tk_jco_ipset(const char *data, size_t len, const sockaddr_in *from)
{
    tk_log_error("tk_jco_ipset:%.*s", (int)strnlen(data, len), data);
    char id[TK_JCO_VALUE_SIZE];
    tk_jco_addr_set a;
    if (tk_jco_ipset_parse(data, len, id, &a) != 0) {
        tk_log_error("===>>>[%s_L%d] IPSET: ID, IP, SubMask and GateWay are required, addresses dotted\n", __func__,
                     __LINE__);
        return;
    }
    if (strcmp(id, tk_jco_dev.id) != 0)
        return;
    tk_jco_set_ethcfg(a.ip, a.mask, a.gw, peer_text(from).c_str());
}

int tk_jco_set_ethcfg(const char *ip, const char *mask, const char *gw, const char *peer)
{
    tk_log_error("===>>>[%s_L%d] enter: ip=[%s] mask=[%s] gw=[%s]\n", __func__, __LINE__, ip, mask, gw);
    int type = net_type_settled();
    tk_log_error("===>>>[%s_L%d] net_type=[%d]\n\n", __func__, __LINE__, type);
    if (!wired_or_wifi(type)) {
        tk_log_error("===>>>[%s_L%d] link isn't ethnet or wifi sta net_type=[%d]\n", __func__, __LINE__, type);
        return TK_ERR_FAIL;
    }
    tk_jco_netcfg now = tk_jco_netcfg_get();
    {
        std::lock_guard<std::mutex> lock(bak_mutex);
        if (strcmp(ip, bak.ip) == 0 && strcmp(mask, bak.mask) == 0 && strcmp(gw, bak.gw) == 0) {
            tk_log_error("===>>>[%s_L%d] ethcfg no changed: s_ethip_bak=[%s] s_ethmask_bak=[%s] s_ethgw_bak=[%s] "
                         "dns1=[%s] dns2=[%s]\n\n",
                         __func__, __LINE__, bak.ip, bak.mask, bak.gw, now.dns1, now.dns2);
            return 0;
        }
        snprintf(bak.ip, sizeof bak.ip, "%s", ip);
        snprintf(bak.mask, sizeof bak.mask, "%s", mask);
        snprintf(bak.gw, sizeof bak.gw, "%s", gw);
    }
    char cur[5][TOV_NET_IP_TEXT];
    tov_net_get_eth0_text(0, cur[0], cur[1], cur[2], cur[3], cur[4]);
    if (strcmp(ip, cur[0]) == 0 && strcmp(mask, cur[1]) == 0 && strcmp(gw, cur[2]) == 0) {
        tk_log_error("===>>>[%s_L%d] new ethcfg is the same with system.\n\n", __func__, __LINE__);
        return 0;
    }
    int rc = tovapi_net_set(-1, 0, ip, mask, gw, cur[3], cur[4]);
    if (rc != 0) {
        // Refused (no LAN host's address, or another host's): nothing was set, so
        // nothing to repeat.
        tk_log_error("===>>>[%s_L%d] tovapi_net_set failed: address %s mask %s gateway %s from %s refused\n",
                     __func__, __LINE__, ip, mask, gw, peer ? peer : "?");
        std::lock_guard<std::mutex> lock(bak_mutex);
        bak = tk_jco_addr_set{"", "", ""};
        return rc;
    }
    tk_syslog(0, "jco: address %s mask %s gateway %s set by %s\n", ip, mask, gw, peer ? peer : "?");
    return rc;
}

int tk_jcp_rtsp_sysctrl_set(const char *text)
{
    if (!text)
        return TK_ERR_FAIL;
    tk_log_error("tk_jcp_rtsp_sysctrl_set enter:%s", text);
    int cmd = -1;
    if (tk_jco_sysctrl_cmd(text, strlen(text), &cmd) != 0)
        return TK_ERR_FAIL;
    tk_log_error("set_cmd:%d", cmd);
    if (cmd != kSysctrlReset)
        return 0;
    if (sysctrl_running.exchange(true))
        return TK_ERR_FAIL;
    tk_syslog(0, "jco: data partition reset and reboot requested\n");
    tk_jco_data_reset();
    tk_sleep_ms(kResetRebootMs);
    int rc = tk_jco_reboot("tk_jco_sysctrl_set", 415, 2);
    sysctrl_running = false; // only reached when the board kept running
    return rc;
}
