// What the interface has now: flags, address and MAC by ioctl (each on a fresh
// datagram socket, under the ioctl mutex), the name servers of /etc/resolv.conf
// and the default gateway of /proc/net/route.
#include "tov_net_internal.h"
#include "tk_log.h"
#include "tk_root.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Zeroes the whole request and copies the name in; false when the name and its NUL would not fit
// in IFNAMSIZ. Callers that build "eth%d" with snprintf into an IFNAMSIZ buffer always pass a name
// that fits, so they ignore the result.
bool ifr_named(struct ifreq *ifr, const char *name)
{
    memset(ifr, 0, sizeof *ifr);
    if (strlen(name) >= IFNAMSIZ)
        return false;
    strcpy(ifr->ifr_name, name);
    return true;
}

// One ioctl on a fresh AF_INET datagram socket; -1 with errno on failure.
int if_ioctl(unsigned long request, struct ifreq *ifr)
{
    // The lock is held across socket, ioctl and close, so interface ioctls run one at a time in
    // the process, the same as in tov_net_if_query.
    std::lock_guard<std::mutex> lock(tov_net().ioctl_mutex);
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        tk_log_error("sock ");
        return -1;
    }
    int rc = ioctl(fd, request, ifr);
    // close may overwrite errno, so it is saved and restored; callers log strerror(errno) after a
    // failure.
    int err = errno;
    close(fd);
    errno = err;
    return rc;
}

uint32_t sockaddr_ip(const struct sockaddr *sa)
{
    return ntohl(reinterpret_cast<const struct sockaddr_in *>(sa)->sin_addr.s_addr);
}

int mac_format(int n, char *text, size_t size, const char *fmt)
{
    char name[IFNAMSIZ];
    struct ifreq ifr;
    // Sizes up to 5 are refused. A buffer that is larger but still shorter than the text (17
    // characters with colons, 12 in hex, plus the NUL) gets a truncated text, because snprintf
    // cuts it.
    if (!text || size <= 5 || n < 0) {
        tk_log_error("param error ");
        return TK_ERR_FAIL;
    }
    snprintf(name, sizeof name, "eth%d", n);
    ifr_named(&ifr, name);
    if (if_ioctl(SIOCGIFHWADDR, &ifr) != 0) {
        tk_log_error("ioctl %s failed %s", name, strerror(errno));
        return TK_ERR_FAIL;
    }
    // The first six bytes of sa_data hold the Ethernet hardware address.
    const unsigned char *m = reinterpret_cast<const unsigned char *>(ifr.ifr_hwaddr.sa_data);
    tk_log_debug("HW addr is %02x:%02x:%02x:%02x:%02x:%02x\n", m[0], m[1], m[2], m[3], m[4], m[5]);
    snprintf(text, size, fmt, m[0], m[1], m[2], m[3], m[4], m[5]);
    return 0;
}

} // namespace

int tov_net_is_running(const char *ifname, int *running)
{
    struct ifreq ifr;
    // Refused here also when ifname is too long for an ifreq.
    if (!ifname || !running || !ifr_named(&ifr, ifname)) {
        tk_log_error("the input param is error. ");
        return TK_ERR_FAIL;
    }
    if (if_ioctl(SIOCGIFFLAGS, &ifr) != 0) {
        tk_log_error("ioctl failed %s", ifname);
        return TK_ERR_FAIL;
    }
    *running = (ifr.ifr_flags & IFF_RUNNING) ? 1 : 0;
    return 0;
}

int tov_net_get_ip(int n, char *text, size_t len)
{
    char name[IFNAMSIZ];
    struct ifreq ifr;
    if (!text || len < TOV_NET_TEXT || n < 0) {
        tk_log_error("param error ");
        return TK_ERR_FAIL;
    }
    snprintf(name, sizeof name, "eth%d", n);
    ifr_named(&ifr, name);
    // Asks for the IPv4 address of the interface.
    ifr.ifr_addr.sa_family = AF_INET;
    if (if_ioctl(SIOCGIFADDR, &ifr) != 0) {
        tk_log_error("ioctl %s failed %s", name, strerror(errno));
        return TK_ERR_FAIL;
    }
    tov_net_ip_u32_to_str(sockaddr_ip(&ifr.ifr_addr), text, len);
    return 0;
}

int tov_net_get_mac_text(int n, char *text, size_t size)
{
    return mac_format(n, text, size, "%02x:%02x:%02x:%02x:%02x:%02x");
}

int tov_net_get_mac_hex(int n, char *text, size_t size)
{
    return mac_format(n, text, size, "%02x%02x%02x%02x%02x%02x");
}

void tov_net_if_query(const char *ifname, int *running, uint32_t *ip, uint32_t *mask)
{
    // Only the first five interfaces the listing returns are searched; if eth0 comes later, all
    // three outputs stay 0.
    enum { MAX_INTERFACES = 5 };
    struct ifreq list[MAX_INTERFACES];
    struct ifconf conf;
    *running = 0;
    *ip = 0;
    *mask = 0;
    // The lock is held for the whole listing and its queries, so no if_ioctl call runs between
    // them.
    std::lock_guard<std::mutex> lock(tov_net().ioctl_mutex);
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        tk_log_error("cpm:   socket");
        return;
    }
    memset(list, 0, sizeof list);
    conf.ifc_len = sizeof list;
    conf.ifc_req = list;
    if (ioctl(fd, SIOCGIFCONF, &conf) != 0) {
        tk_log_error("cpm:   ioctl");
        close(fd);
        return;
    }
    // The kernel returns ifc_len as the bytes it filled; dividing by the record size gives the
    // number of interfaces.
    int count = conf.ifc_len / (int)sizeof(struct ifreq);
    for (int i = 0; i < count && i < MAX_INTERFACES; i++) {
        if (strncmp(list[i].ifr_name, ifname, IFNAMSIZ) != 0)
            continue;
        // Each query starts from a fresh copy of the listing entry, because each ioctl overwrites
        // the union that the next one reads from.
        struct ifreq ifr = list[i];
        if (ioctl(fd, SIOCGIFFLAGS, &ifr) == 0)
            *running = (ifr.ifr_flags & IFF_RUNNING) ? 1 : 0;
        else
            tk_log_error("cpm:   ioctl   device   %s", ifname);
        ifr = list[i];
        if (ioctl(fd, SIOCGIFADDR, &ifr) == 0)
            *ip = sockaddr_ip(&ifr.ifr_addr);
        else
            tk_log_error("cpm:   ioctl   device   %s", ifname);
        ifr = list[i];
        if (ioctl(fd, SIOCGIFNETMASK, &ifr) == 0)
            *mask = sockaddr_ip(&ifr.ifr_netmask);
        else
            tk_log_error("get the net mask failed. ");
        break;
    }
    close(fd);
}

int tov_net_read_dns(uint32_t *dns1, uint32_t *dns2)
{
    uint32_t found[2] = {0, 0};
    int count = 0;
    FILE *f = fopen(tk_path(TOV_NET_RESOLV).c_str(), "re");
    if (f) {
        char line[256];
        // Stops after two IPv4 servers; any later lines are not read.
        while (count < 2 && fgets(line, sizeof line, f)) {
            char word[16], value[64];
            // Lines that hold no IPv4 server (an IPv6 one, a comment) are passed over.
            if (sscanf(line, " %15s %63s", word, value) == 2 && strcmp(word, "nameserver") == 0 &&
                tov_net_addr_parse(value, &found[count]))
                count++;
        }
        fclose(f);
    }
    // Outputs are written even when the file could not be opened (then 0), so the return value is
    // the only sign of that.
    if (dns1)
        *dns1 = found[0];
    if (dns2)
        *dns2 = found[1];
    return f ? 0 : TK_ERR_FAIL;
}

uint32_t tov_net_route_get_gw(const char *ifname)
{
    // A null ifname gives 0 without opening the file.
    FILE *f = ifname ? fopen(tk_path(TOV_NET_ROUTE).c_str(), "re") : nullptr;
    if (!f)
        return 0;
    char line[256];
    uint32_t gw = 0;
    while (gw == 0 && fgets(line, sizeof line, f)) {
        char iface[IFNAMSIZ + 1], dest[16], gate[16];
        // Takes fields Iface, Destination and Gateway. The header and every non-default route fail
        // the destination test, and a default route with no gateway (00000000) is passed over.
        if (sscanf(line, "%16s %15s %15s", iface, dest, gate) != 3 || strcmp(iface, ifname) != 0 ||
            strcmp(dest, "00000000") != 0 || strlen(gate) != 8 || strcmp(gate, "00000000") == 0)
            continue;
        char *end = nullptr;
        // For example, gate "0101A8C0" reads as 0x0101A8C0 and swaps to 0xC0A80101, which is
        // 192.168.1.1.
        unsigned long raw = strtoul(gate, &end, 16);
        // The kernel prints the address in memory order: the last pair is the first octet.
        if (*end == '\0')
            gw = __builtin_bswap32((uint32_t)raw);
    }
    fclose(f);
    return gw;
}

// Always returns 0; any value it cannot read comes back as 0.
int tov_net_get_eth0_config(uint32_t *ip, uint32_t *mask, uint32_t *gw, uint32_t *dns1, uint32_t *dns2)
{
    int running = 0;
    uint32_t address = 0, netmask = 0;
    tov_net_if_query(TOV_NET_ETH, &running, &address, &netmask);
    if (ip)
        *ip = address;
    if (mask)
        *mask = netmask;
    tov_net_read_dns(dns1, dns2);
    if (gw)
        *gw = tov_net_route_get_gw(TOV_NET_ETH);
    return 0;
}

int tov_net_get_eth0_text(int unused, char *ip, char *mask, char *gw, char *dns1, char *dns2)
{
    (void)unused;
    uint32_t v[5] = {0, 0, 0, 0, 0};
    char *texts[5] = {ip, mask, gw, dns1, dns2};
    tov_net_get_eth0_config(&v[0], &v[1], &v[2], &v[3], &v[4]);
    // Each buffer is written with TOV_NET_TEXT as its size, so each must hold that many bytes.
    for (int i = 0; i < 5; i++)
        tov_net_ip_u32_to_str(v[i], texts[i], TOV_NET_TEXT);
    return 0;
}
