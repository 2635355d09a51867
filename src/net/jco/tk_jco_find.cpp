// The UDP service on port 8002 and the multicast group: the find task, its
// watchdog, the reply sender and the search answer.
#include "tk_jco_internal.h"

#include "tk_jco_status.h"
#include "tk_log.h"
#include "tk_os.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <net/if_arp.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// recvfrom takes at most this many bytes, so buf, one byte larger, always has room for the
// terminator.
const int kRecvMax = 2047;
// How long a pass waits for a datagram before checking the address and the group again.
const int kSelectMs = 2000;
// Period of the watchdog's check on the find task.
const int kWatchMs = 3000;

// Held around all the sends of one answer, so they go out together and are not mixed with another
// caller's sends.
std::mutex send_mutex;
// Set to 1 by the watchdog before it creates a find task. The find task clears it on exit, and the
// watchdog then starts a new one.
std::atomic<int> find_running{0};
long find_task_id = -1; // the watchdog's only
int find_sock = -1;     // the find task's only; kept between its runs
// The address the group was joined on, or empty when not joined. group_follow compares the current
// address with it to notice a change.
char group_ip_bak[TK_JCO_TEXT] = "";

sockaddr_in addr_of(const char *ip, int port)
{
    sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    inet_pton(AF_INET, ip, &a.sin_addr);
    return a;
}

// One send, logged as form ("single", "lan", "broad"): true when it went out.
bool send_one(int sock, const char *form, const char *text, int len, const char *ip, int port)
{
    sockaddr_in to = addr_of(ip, port);
    // len is the caller's byte count, so text need not be terminated.
    ssize_t sent = sendto(sock, text, (size_t)len, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    if (sent < 0) {
        int e = errno;
        tk_log_error("===>>>[%s_L%d] [%s] sendto:[%s:%d] sended=%d size=%d errno=%d %s\n", __func__, __LINE__, form,
                     ip, port, (int)sent, len, e, strerror(e));
        return false;
    }
    tk_log_info("===>>>[%s_L%d] [%s] sendto:[%s:%d] sended=%d size=%d\n", __func__, __LINE__, form, ip, port,
                (int)sent, len);
    return true;
}

bool setopt(int sock, int level, int name, const char *label)
{
    int on = 1;
    if (setsockopt(sock, level, name, &on, sizeof on) == 0)
        return true;
    tk_log_error("===>>>[%s_L%d] setsockopt %s failed.\n", __func__, __LINE__, label);
    return false;
}

bool find_sock_open(void)
{
    // A socket left open by an earlier run is reused as it is.
    if (find_sock >= 0)
        return true;
    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        tk_log_error("===>>>[%s_L%d] socket failed: %s\n", __func__, __LINE__, strerror(errno));
        return false;
    }
    // SO_BROADCAST is needed for the sends to broadcast addresses. If any option fails, the socket
    // is closed and the task ends, for the watchdog to retry.
    if (!setopt(sock, SOL_SOCKET, SO_REUSEADDR, "SO_REUSEADDR") ||
        !setopt(sock, SOL_SOCKET, SO_REUSEPORT, "SO_REUSEPORT") ||
        !setopt(sock, SOL_SOCKET, SO_BROADCAST, "SO_BROADCAST")) {
        close(sock);
        return false;
    }
    // Bound on all interfaces, so unicast, broadcast and group datagrams to the port all arrive.
    sockaddr_in any = addr_of("0.0.0.0", TK_JCO_UDP_PORT);
    if (bind(sock, reinterpret_cast<sockaddr *>(&any), sizeof any) != 0) {
        tk_log_error("===>>>[%s_L%d] bind s_jco_find_sock failed\n", __func__, __LINE__);
        close(sock);
        return false;
    }
    find_sock = sock;
    return true;
}

bool membership(int option, const char *local)
{
    ip_mreq m;
    memset(&m, 0, sizeof m);
    inet_pton(AF_INET, TK_JCO_GROUP, &m.imr_multiaddr);
    // The local address picks the interface the group is joined on.
    inet_pton(AF_INET, local, &m.imr_interface);
    return setsockopt(find_sock, IPPROTO_IP, option, &m, sizeof m) == 0;
}

void group_leave(void)
{
    if (group_ip_bak[0])
        membership(IP_DROP_MEMBERSHIP, group_ip_bak);
    // Cleared even if the drop fails, so the next join starts afresh.
    group_ip_bak[0] = '\0';
}

// The group follows eth0's address.
void group_follow(const char *ip)
{
    // Called on every pass, but it acts only when the address changed.
    if (strcmp(ip, group_ip_bak) == 0)
        return;
    group_leave();
    // After a failed join group_ip_bak stays empty, so the next pass tries again.
    if (membership(IP_ADD_MEMBERSHIP, ip)) {
        snprintf(group_ip_bak, sizeof group_ip_bak, "%s", ip);
        tk_log_error("===>>>[%s_L%d] New ip: s_ethip=[%s] add multicast group...OK.\n", __func__, __LINE__, ip);
    } else {
        tk_log_error("===>>>[%s_L%d] New ip: s_ethip=[%s] add multicast group error\n", __func__, __LINE__, ip);
    }
}

void datagram_handle(const char *data, size_t len, const sockaddr_in *from)
{
    switch (tk_jco_classify(data, len, tk_jco_dev.id)) {
    case TK_JCO_SEARCH:
        tk_jco_search_handle(find_sock, data, len, from);
        // Each search also calls tk_jco_intercom_start, which starts the service only the first
        // time.
        tk_jco_intercom_start();
        break;
    case TK_JCO_CMD:
        tk_jco_cmd_handle(find_sock, data, len, from);
        break;
    case TK_JCO_IPSET:
        tk_jco_ipset(data, len, from);
        break;
    // Datagrams of any other class are dropped without a log.
    default:
        break;
    }
}

// One pass: false when the loop must end.
bool find_pass(char *buf)
{
    tk_jco_netcfg net = tk_jco_netcfg_get();
    // With no address, the pass leaves the socket alone: it retries eth0 at most once a second and
    // sleeps 50 ms.
    if (strcmp(net.ip, "0.0.0.0") == 0) {
        tk_jco_netcfg_retry();
        tk_sleep_ms(50);
        return true;
    }
    group_follow(net.ip);
    int ready = tk_jco_wait_readable(find_sock, kSelectMs);
    if (ready == 0) {
        tk_log_debug("===>>>[%s_L%d] s_jco_find_sock select timeout\n", __func__, __LINE__);
        return true;
    }
    // A wait error ends the loop and so the task. The watchdog starts a new task within kWatchMs.
    if (ready < 0)
        return false;
    sockaddr_in from;
    socklen_t from_len = sizeof from;
    ssize_t n = recvfrom(find_sock, buf, kRecvMax, 0, reinterpret_cast<sockaddr *>(&from), &from_len);
    // A failed or empty read is ignored, and the loop goes on.
    if (n <= 0)
        return true;
    buf[n] = '\0'; // for the logs; the parsers go by the length
    datagram_handle(buf, (size_t)n, &from);
    return true;
}

void tk_jco_find_task(void *)
{
    tk_log_error("===>>>[%s_L%d] enter\n", __func__, __LINE__);
    // If the socket can't be opened, the task ends at once and clears find_running, so the
    // watchdog retries every kWatchMs.
    if (find_sock_open()) {
        static char buf[kRecvMax + 1]; // this task's only
        // The loop ends on a stop request, on find_running cleared, or on a wait error in
        // find_pass.
        while (find_running && !tk_task_stop_requested() && find_pass(buf)) {
        }
        tk_log_error("===>>>[%s_L%d] tk_jco_find_task exit\n\n", __func__, __LINE__);
        group_leave();
        close(find_sock);
        // Marked closed, so the next run's find_sock_open makes a new socket.
        find_sock = -1;
    }
    find_running = 0;
}

void tk_jco_findd_task(void *)
{
    tk_log_error("===>>>[%s_L%d] enter\n", __func__, __LINE__);
    while (!tk_task_stop_requested()) {
        if (!find_running) {
            // The ended task is destroyed before a new one is created.
            if (find_task_id >= 0) {
                tk_log_error("===>>>[%s_L%d] old s_jco_find_task_id=[%ld]\n", __func__, __LINE__, find_task_id);
                if (tk_task_destroy(find_task_id) != 0)
                    tk_log_error("===>>>[%s_L%d] destroy s_jco_find_task_id=[%ld] failed\n", __func__, __LINE__,
                                 find_task_id);
                find_task_id = -1;
            }
            // Set before the create so the new task's loop condition holds on its first check. It
            // is reset if the create fails.
            find_running = 1;
            if (tk_task_create(&find_task_id, "tk_jco_find_task", tk_jco_find_task, nullptr, 0, TK_JCO_TASK_STACK,
                               TK_JCO_TASK_PRIO) == 0) {
                tk_log_error("===>>>[%s_L%d] create [tk_jco_find_task] id=[%ld] success\n", __func__, __LINE__,
                             find_task_id);
            } else {
                find_running = 0;
                find_task_id = -1;
                tk_log_error("===>>>create tk_jco_find_task failed\n");
            }
        }
        tk_sleep_ms(kWatchMs);
    }
    // find_running is cleared first, so a find task between passes leaves its loop. The task is
    // then cancelled and destroyed.
    if (find_task_id >= 0) {
        find_running = 0;
        tk_task_cancel(find_task_id);
        tk_task_destroy(find_task_id);
    }
}

void threads_start(void)
{
    static std::atomic<bool> started{false};
    // exchange lets only one call ever start the tasks, even when calls run at the same time.
    // Later calls only log.
    if (started.exchange(true)) {
        tk_log_error("===>>>[%s_L%d] [tk_jco_findd_task] has been created\n", __func__, __LINE__);
        return;
    }
    // The task ids are not kept: id is overwritten by each create.
    long id = -1;
    if (tk_task_create(&id, "tk_jco_findd_task", tk_jco_findd_task, nullptr, 0, TK_JCO_TASK_STACK, TK_JCO_TASK_PRIO))
        tk_log_error("===>>>create tk_jco_findd_task failed\n");
    if (tk_task_create(&id, "jco_upgrade_thread", tk_jco_upgrade_get_task, nullptr, 0, TK_JCO_TASK_STACK,
                       TK_JCO_TASK_PRIO))
        tk_log_error("jco_upgrade_task_id failed \n");
    if (tk_task_create(&id, "jco_common_thread", tk_jco_common_task, nullptr, 0, TK_JCO_TASK_STACK, TK_JCO_TASK_PRIO))
        tk_log_error("jcp_common_task_id failed \n");
}

// The recorder's search: tell the application who searched.
void nvr_search_seen(const tk_jco_search &s)
{
    tk_jco_search_reply_cb cb = tk_jco_search_cb_get();
    if (!cb)
        return;
    char mac[TK_JCO_TEXT] = "";
    tk_jco_getpeermac_by_ip(s.localip, mac, sizeof mac);
    // mac is empty when the searcher isn't in the ARP table. The callback gets the text anyway,
    // with 2 as the last argument.
    cb(s.localip, mac, 2);
}

} // namespace

int tk_api_jco_find_init(void)
{
    static std::atomic<bool> once{false};
    // The connect status is reset on every call. The device texts and the callback registration
    // are set only on the first call.
    tk_set_jco_connect_status(0);
    // The device texts are read by the threads without a lock: written once, before them.
    if (!once.exchange(true)) {
        tk_create_jco_device_info();
        if (tk_jco_status_cb_register(tk_jco_ethinfo_cb) != 0)
            tk_log_error("===>>>[%s_L%d] network-status callback not registered\n", __func__, __LINE__);
    }
    // Each call reads the address again. threads_start starts the tasks only once.
    tk_jco_get_netcfg();
    threads_start();
    return 0;
}

int tk_jco_udp_send_resp(int sock, const char *text, int len, const sockaddr_in *peer, int peer_only)
{
    if (sock < 0 || !text || len <= 0 || !peer) {
        tk_log_error("===>>>[%s_L%d] sock=[%d] size=[%d]\n", __func__, __LINE__, sock, len);
        return TK_ERR_FAIL;
    }
    char ip[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &peer->sin_addr, ip, sizeof ip);
    // Every send goes to the peer's port, the broadcasts included.
    int port = ntohs(peer->sin_port);
    // Copied before send_mutex is taken, so net_mutex and send_mutex are never held together.
    tk_jco_netcfg net = tk_jco_netcfg_get();
    std::lock_guard<std::mutex> lock(send_mutex);
    bool ok = send_one(sock, "single", text, len, ip, port);
    if (!peer_only)
        ok = send_one(sock, "lan", text, len, net.broad, port) && ok;
    send_one(sock, "broad", text, len, "255.255.255.255", port);
    return ok ? 0 : TK_ERR_FAIL;
}

int tk_jco_getpeermac_by_ip(const char *ip, char *mac, size_t size)
{
    // Indexed by network type: 1 is eth0 and 2 is wlan0. Index 0 is never read, because other
    // types return first.
    static const char *const ifnames[] = {nullptr, "eth0", "wlan0"};
    mac[0] = '\0';
    int type = tk_jco_net_type();
    if (type != 1 && type != 2) {
        tk_log_error("===>>>[%s_L%d] link isn't ethnet or wifi sta net_type=[%d]\n", __func__, __LINE__, type);
        return TK_ERR_FAIL;
    }
    arpreq req;
    memset(&req, 0, sizeof req);
    sockaddr_in *pa = reinterpret_cast<sockaddr_in *>(&req.arp_pa);
    *pa = addr_of(ip, 0);
    snprintf(req.arp_dev, sizeof req.arp_dev, "%s", ifnames[type]);
    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0)
        return TK_ERR_FAIL;
    int rc = ioctl(sock, SIOCGARP, &req);
    close(sock);
    // SIOCGARP reads the kernel's ARP entry for the address on that interface. Without ATF_COM the
    // entry has no complete hardware address, so the lookup fails.
    if (rc != 0 || !(req.arp_flags & ATF_COM))
        return TK_ERR_FAIL;
    const unsigned char *m = reinterpret_cast<const unsigned char *>(req.arp_ha.sa_data);
    // Written as lowercase hex pairs with colons, for example "00:1a:2b:3c:4d:5e".
    snprintf(mac, size, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return 0;
}

void tk_jco_search_handle(int sock, const char *data, size_t len, const sockaddr_in *from)
{
    tk_jco_search s;
    if (tk_jco_search_parse(data, len, &s) != 0) {
        tk_log_error("===>>>[%s_L%d] tk_parse_jco_cmd_header failed\n", __func__, __LINE__);
        return;
    }
    // A LOCALIP that is not the datagram's sender is forged: it teaches the
    // application no subnet, and no copy of the answer goes to it.
    sockaddr_in peer = addr_of(s.localip, s.localport);
    // Ports are not compared. The answer goes to the port named in the search, not to the
    // datagram's source port.
    bool forged = peer.sin_addr.s_addr != from->sin_addr.s_addr;
    if (forged)
        tk_log_error("===>>>[%s_L%d] localip[%s] is not the sender: broadcasts only\n", __func__, __LINE__, s.localip);
    // Recorder searches are answered only while the reply flag is set. Tool searches are always
    // answered, and searches from any other port never are.
    if (s.localport == TK_JCO_PORT_NVR) {
        tk_log_error("===>>>[%s_L%d] jco nvr search package: localip[%s] localport[%d]\n", __func__, __LINE__,
                     s.localip, s.localport);
        if (!forged)
            nvr_search_seen(s);
        if (!tk_api_jco_get_search_reply_flag())
            return;
    } else if (s.localport == TK_JCO_PORT_TOOL) {
        tk_log_error("===>>>[%s_L%d] jco tool search package: localip[%s] localport[%d]\n", __func__, __LINE__,
                     s.localip, s.localport);
    } else {
        tk_log_error("===>>>[%s_L%d] jco unkown search package: localip[%s] localport[%d]\n", __func__, __LINE__,
                     s.localip, s.localport);
        return;
    }
    tk_jco_netcfg net = tk_jco_netcfg_get();
    const tk_jco_device &d = tk_jco_dev;
    char reply[1024];
    int n = snprintf(reply, sizeof reply,
                     "SEARCH Device-Solution:sstar\r\nDevice-Name:%s\r\nDevice-Config:PTZ\r\nDevice-DevType:%s\r\n"
                     "Device-Update:0\r\nDevice-Jcpver:V2.00\r\nDevice-Channels:1\r\nDevice-Mode:md0_0,md0_1,\r\n"
                     "Device-RtspPort:%s\r\nDevice-WebPort:%s\r\nDevice-ID:%s\r\n"
                     "Device-VerKernel:Thu Jul 9 15:46:54 CST 2015\r\nDevice-VerServer:%s\r\n"
                     "Device-VerWeb:V2.3.4-20201224\r\nDevice-NetType:0\r\nDevice-IP:%s\r\nDevice-SubMask:%s\r\n"
                     "Device-GateWay:%s\r\nDevice-Mac:%s\r\nDevice-Time:%ld\r\n",
                     TK_JCO_DEVNAME, d.devtype, "554", "80", d.id, d.devver, net.ip, net.mask, net.gw, d.mac,
                     (long)time(nullptr));
    // snprintf returns the length it wanted. A cut answer sends the 1023 bytes that fit, with no
    // terminator.
    if (n >= (int)sizeof reply)
        n = (int)sizeof reply - 1;
    // The broadcasts reach a peer on another subnet of the same link.
    if (forged) {
        std::lock_guard<std::mutex> lock(send_mutex);
        // These sends are made here directly, because tk_jco_udp_send_resp would also send to the
        // forged address.
        send_one(sock, "lan", reply, n, net.broad, s.localport);
        send_one(sock, "broad", reply, n, "255.255.255.255", s.localport);
        return;
    }
    // With peer_only 0, the answer goes to the peer, the LAN broadcast and 255.255.255.255.
    tk_jco_udp_send_resp(sock, reply, n, &peer, 0);
}
