// WS-Discovery: the thread "tk_onvif_discovery" serves Probe messages on UDP 3702
// (group 239.255.255.250) through gSOAP's generated dispatcher and the operations
// below; gSOAP's UDP send is replaced by one that stays silent until the search
// replies are allowed, and its receive by one that hands the parser one datagram
// per message and reports new Probe senders.
// The watch task "tk_onvif_discovery_watch" restarts the thread after it ended
// (a network change stops it), which announces the camera again.
#include "tk_onvif_internal.h"

#include "soapH.h"
#include "tk_log.h"
#include "tk_os.h"

#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <mutex>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <uuid/uuid.h>

// gSOAP's namespace table. SOAP 1.2 first: gSOAP answers in the request's
// version. "wsdd" is the prefix of the generated serializers; "d" the one the
// fault subcode names.
SOAP_NMAC struct Namespace namespaces[] = {
    {"SOAP-ENV", "http://www.w3.org/2003/05/soap-envelope", "http://schemas.xmlsoap.org/soap/envelope/", nullptr},
    {"SOAP-ENC", "http://www.w3.org/2003/05/soap-encoding", "http://schemas.xmlsoap.org/soap/encoding/", nullptr},
    {"xsi", "http://www.w3.org/2001/XMLSchema-instance", "http://www.w3.org/*/XMLSchema-instance", nullptr},
    {"xsd", "http://www.w3.org/2001/XMLSchema", "http://www.w3.org/*/XMLSchema", nullptr},
    {"wsa", "http://schemas.xmlsoap.org/ws/2004/08/addressing", nullptr, nullptr},
    {"wsdd", "http://schemas.xmlsoap.org/ws/2005/04/discovery", nullptr, nullptr},
    {"d", "http://schemas.xmlsoap.org/ws/2005/04/discovery", nullptr, nullptr},
    {"d3", "http://www.onvif.org/ver10/network/wsdl/RemoteDiscoveryBinding", nullptr, nullptr},
    {"d4", "http://www.onvif.org/ver10/network/wsdl/DiscoveryLookupBinding", nullptr, nullptr},
    {"dn", "http://www.onvif.org/ver10/network/wsdl", nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

namespace {

// The Action of the Probe reply's header, also handed to the generated send as its action.
const char kProbeMatchesAction[] = "http://schemas.xmlsoap.org/ws/2005/04/discovery/ProbeMatches";
// The Action of the reply header built for the fault that refuses an unknown matching rule.
const char kFaultAction[] = "http://schemas.xmlsoap.org/ws/2005/04/discovery/fault";
// The To of the Probe reply's header, the anonymous role, as the reply goes back to the sender and
// not to a named endpoint.
const char kAnonymous[] = "http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous";
const char kRuleDetail[] = "http://schemas.xmlsoap.org/ws/2005/04/discovery/rfc3986";
// The largest message gSOAP may take in, set as recv_maxlength: 64 KiB, about the size of the
// largest UDP datagram.
const size_t kDatagramMax = 64 * 1024;

// Flags and the callback are single words set from other threads.
std::atomic<int> stop_flag{0}, exited_flag{0}, reply_flag{0};
// Read by the receive on the discovery thread and set from any thread; while it is null no Probe
// sender is reported.
std::atomic<tk_onvif_probe_peer_cb> peer_cb{nullptr};

// Owned by the task that starts and restarts discovery (QZ_ONVIF_INIT, then the watch).
long discovery_task = -1, watch_task = -1;
// The urn:uuid address built from eth0's MAC, sent as the EndpointReference of every Probe reply;
// it stays the same across restarts while the MAC does.
char endpoint[96];
// Guards last_peer, which the receive on the discovery thread and QZ_ONVIF_Discovery_Init (on
// whichever task calls it) both touch.
std::mutex peer_mutex; // the last reported Probe sender
// Only a change of sender is reported: the same address probing again is skipped until another one
// probes or discovery restarts.
std::string last_peer;

// gSOAP's own send and receive, saved by udp_context before the wrappers replace them, so the
// wrappers can call through to them.
int (*gsoap_send)(struct soap *, const char *, size_t);
size_t (*gsoap_recv)(struct soap *, char *, size_t);

// "%x:%x:%x:%x:%x:%x" of the sender from the ARP table on eth0, "" when unknown.
std::string getpeermac_by_ip(const char *address)
{
    struct arpreq req = {};
    auto *sin = reinterpret_cast<struct sockaddr_in *>(&req.arp_pa);
    sin->sin_family = AF_INET;
    // inet_pton returns 1 only for valid dotted IPv4 text; anything else gives "".
    if (inet_pton(AF_INET, address, &sin->sin_addr) != 1) {
        tk_log_error("inet_pton error");
        return "";
    }
    snprintf(req.arp_dev, sizeof req.arp_dev, "eth0");
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return "";
    // Reads the kernel's ARP cache entry for the address on eth0; it fails when the sender has no
    // entry there.
    int r = ioctl(fd, SIOCGARP, &req);
    close(fd);
    if (r < 0) {
        tk_log_error("ioctl SIOCGARP: %s", strerror(errno));
        return "";
    }
    const unsigned char *m = reinterpret_cast<const unsigned char *>(req.arp_ha.sa_data);
    char text[32];
    // Each byte in lowercase hex with no padding, so 0x0a shows as "a" and not "0a".
    snprintf(text, sizeof text, "%x:%x:%x:%x:%x:%x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return text;
}

// Copies the interface's six-byte hardware address; on a socket or ioctl failure it returns -1 and
// leaves mac untouched.
int get_mac_addr(const char *ifname, unsigned char mac[6])
{
    struct ifreq req = {};
    snprintf(req.ifr_name, sizeof req.ifr_name, "%s", ifname);
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return -1;
    int r = ioctl(fd, SIOCGIFHWADDR, &req);
    close(fd);
    if (r < 0)
        return -1;
    memcpy(mac, req.ifr_hwaddr.sa_data, 6);
    return 0;
}

// The fixed prefix, a dash, then the MAC as twelve padded hex digits; on failure endpoint keeps
// its earlier text.
int tk_onvif_endpoint_init(void)
{
    unsigned char m[6];
    if (get_mac_addr("eth0", m) != 0)
        return -1;
    snprintf(endpoint, sizeof endpoint, "urn:uuid:%s-%02x%02x%02x%02x%02x%02x", "20550D-0264-0A00", m[0], m[1], m[2],
             m[3], m[4], m[5]);
    return 0;
}

// While reply_flag is not 1, SOAP_OK without sending makes gSOAP take the reply as sent, so the
// datagram is dropped silently and serving goes on.
int tk_onvif_udp_send(struct soap *soap, const char *s, size_t n)
{
    if (reply_flag.load() != 1)
        return SOAP_OK;
    return gsoap_send(soap, s, n);
}

// Copies the n bytes because the datagram has no NUL; the needle is found anywhere, also inside a
// longer word.
bool contains(const char *s, size_t n, const char *needle)
{
    return std::string(s, n).find(needle) != std::string::npos;
}

// Set before each message is served; the receive clears it.
struct recv_state {
    // True while the current message may still read its datagram.
    bool datagram_left;
};

// A message is one datagram: when the parser asks for more (a truncated or
// malformed one), it gets the end of input, never the next sender's datagram.
size_t tk_onvif_udp_recv(struct soap *soap, char *s, size_t n)
{
    // soap->user points at gs_probe's recv_state for as long as its loop runs.
    auto *state = static_cast<recv_state *>(soap->user);
    // A second read within one message gets 0, which gSOAP takes as the end of input.
    if (!state->datagram_left)
        return 0;
    state->datagram_left = false;
    size_t got = gsoap_recv(soap, s, n);
    tk_onvif_probe_peer_cb cb = peer_cb.load();
    // A sender is reported only for IPv4 data received while a callback is set.
    if (!cb || got == 0 || soap->peer.addr.sa_family != AF_INET)
        return got;
    char address[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &soap->peer.in.sin_addr, address, sizeof address);
    char own[64] = "";
    tk_onvif_app_get_ip(own, sizeof own);
    // Skipped: the camera's own address, and datagrams without "Probe" or with "Hello" in them.
    if (strlen(address) <= 6 || strcmp(address, own) == 0 || !contains(s, got, "Probe") || contains(s, got, "Hello"))
        return got;
    {
        std::lock_guard<std::mutex> lock(peer_mutex);
        if (last_peer == address)
            return got;
        last_peer = address;
    }
    // The ARP lookup runs outside the lock, as it makes a socket and an ioctl.
    std::string mac = getpeermac_by_ip(address);
    // The third argument is 1 when the datagram names the given device type, otherwise 0.
    cb(address, mac.c_str(), contains(s, got, "tovrinax_nvr_NetworkVideoTransmitter") ? 1 : 0);
    return got;
}

struct soap *udp_context(void)
{
    // SOAP_IO_UDP makes gSOAP work on datagrams, one message each.
    struct soap *soap = soap_new1(SOAP_IO_UDP);
    if (!soap)
        return nullptr;
    // The three-second receive timeout makes soap_serve return regularly, so the loop sees a stop
    // within a few seconds.
    soap->recv_timeout = 3;
    soap->send_timeout = 2;
    // SO_REUSEADDR lets a restarted thread bind the discovery port again.
    soap->bind_flags = SO_REUSEADDR;
    soap->recv_maxlength = kDatagramMax;
    gsoap_send = soap->fsend;
    gsoap_recv = soap->frecv;
    soap->fsend = tk_onvif_udp_send;
    soap->frecv = tk_onvif_udp_recv;
    return soap;
}

void join_group(struct soap *soap)
{
    struct ip_mreq group = {};
    // Joins the WS-Discovery group on the interface the kernel chooses; a failure is only logged
    // and serving goes on.
    inet_pton(AF_INET, "239.255.255.250", &group.imr_multiaddr);
    group.imr_interface.s_addr = htonl(INADDR_ANY);
    if (setsockopt(soap->master, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group) < 0) {
        tk_log_error("setsockopt:IP_ADD_MEMBERSHIP");
        tk_log_error("fault add to multicast %s\n", strerror(errno));
    }
}

// The discovery thread's body; a failed context or bind sets exited_flag at once so the watch
// restarts it.
void gs_probe(void *)
{
    struct soap *soap = udp_context();
    if (!soap || !soap_valid_socket(soap_bind(soap, nullptr, TK_ONVIF_DISCOVERY_PORT, 100))) {
        tk_log_error("UDP Socket Open error: bind socket error");
        tk_log_error("error open udp");
        if (soap)
            soap_free(soap);
        exited_flag = 1;
        return;
    }
    join_group(soap);
    recv_state state;
    soap->user = &state;
    // Each pass serves one message: the datagram is armed, soap_serve reads and dispatches it, and
    // soap_destroy and soap_end free that pass's data, so nothing builds up between messages.
    while (!stop_flag.load() && !tk_task_stop_requested()) {
        state.datagram_left = true;
        soap_serve(soap);
        soap_destroy(soap);
        soap_end(soap);
        tk_sleep_ms(20);
    }
    soap_free(soap);
    // stop_flag is cleared before exited_flag is set, so a restart begins with it clear;
    // exited_flag comes last because the watch acts on it.
    stop_flag = 0;
    exited_flag = 1;
    tk_log_error("!!!!!!!!exit!!!!!!!!!!!! send onvif  probe msg end.......%d...\n", 0);
}

// A reply header relating to the request's MessageID.
void reply_header(struct soap *soap, const char *action, const char *to)
{
    // The request's MessageID is read before the header is replaced; the new header lives in soap
    // memory until soap_end.
    const char *request_id = soap->header ? soap->header->wsa__MessageID : nullptr;
    auto *h = static_cast<struct SOAP_ENV__Header *>(soap_malloc(soap, sizeof(struct SOAP_ENV__Header)));
    soap_default_SOAP_ENV__Header(soap, h);
    if (request_id) {
        h->wsa__RelatesTo = static_cast<struct wsa__Relationship *>(soap_malloc(soap, sizeof(struct wsa__Relationship)));
        soap_default_wsa__Relationship(soap, h->wsa__RelatesTo);
        // RelatesTo takes at most the first 60 characters of the request's MessageID.
        h->wsa__RelatesTo->__item = soap_strdup(soap, std::string(request_id).substr(0, 60).c_str());
    }
    h->wsa__MessageID = soap_strdup(soap, tk_onvif_new_message_id().c_str());
    h->wsa__Action = soap_strdup(soap, action);
    // A null to leaves the To out, as for the fault.
    h->wsa__To = to ? soap_strdup(soap, to) : nullptr;
    soap->header = h;
}

} // namespace

// A new UUID on each call: "uuid:" followed by its 36-character text of five hex groups.
std::string tk_onvif_new_message_id(void)
{
    uuid_t id;
    char text[37];
    uuid_generate(id);
    uuid_unparse(id, text);
    return std::string("uuid:") + text;
}

// Empty when the camera has no address, and the Probe reply then carries an empty XAddrs.
std::string tk_onvif_xaddrs(void)
{
    char ip[64] = "";
    if (tk_onvif_app_get_ip(ip, sizeof ip) != 0 || !ip[0])
        return "";
    return std::string("http://") + ip + ":" + std::to_string(TK_ONVIF_DEVICE_PORT) + "/onvif/device_service";
}

const char *tk_onvif_endpoint(void)
{
    return endpoint;
}

// 1 lets Probe replies out; any other value mutes them through tk_onvif_udp_send.
void tk_onvif_set_search_replay_flag(int flag)
{
    tk_log_info("======================== TEST  {%s_%d} flag=%d\n", "tk_onvif_set_search_replay_flag", __LINE__, flag);
    reply_flag = flag;
}

void tk_onvif_set_probe_peer_callback(tk_onvif_probe_peer_cb cb)
{
    peer_cb = cb;
}

// Only asks for a stop; the thread sees it after its current soap_serve returns.
void tk_onvif_discovery_stop(void)
{
    stop_flag = 1;
}

// The endpoint comes first because replies carry it; last_peer is cleared so the first prober
// after a restart is reported again. Returns 1 on success and -1 on failure.
int QZ_ONVIF_Discovery_Init(void)
{
    if (tk_onvif_endpoint_init() != 0) {
        tk_log_error("get mac error...");
        return -1;
    }
    stop_flag = 0;
    exited_flag = 0;
    tk_log_info("device type: %s!!!\n", TK_ONVIF_HW_TYPE);
    {
        std::lock_guard<std::mutex> lock(peer_mutex);
        last_peer.clear();
    }
    // Set only after an earlier start, whose thread is joined before the handle is reused.
    if (discovery_task >= 0)
        tk_task_destroy(discovery_task); // the previous thread has ended: join it
    if (tk_task_create(&discovery_task, "tk_onvif_discovery", gs_probe, nullptr, 0, 512 * 1024, 64) != 0) {
        tk_log_error("!!!!!!!!!tk_task_create destory!!!!!!!!! TEST  {%s_%d}\n", "QZ_ONVIF_Discovery_Init", 1108);
        discovery_task = -1;
        stop_flag = 1;
        return -1;
    }
    tk_onvif_discovery_cfg cfg;
    tk_onvif_discovery_cfg_read(&cfg);
    // Mode 1 sends no Hello, but discovery runs and 1 is returned.
    if (cfg.mode == 1) {
        tk_log_info("dismode == 1...");
        return 1;
    }
    tk_log_info("send onvif  hello msg start...");
    if (scope_hello() != 0) {
        tk_log_error("hello error");
        return -1;
    }
    tk_log_info("send onvif  hello msg end...");
    return 1;
}

namespace {

// Checks every 3 s after a first 10 s wait; exited_flag must be seen on two checks in a row, so a
// thread that ends at 11 s is seen at 13 s and 16 s and restarted at 16 s.
void onvif_discover_watch(void *)
{
    tk_sleep_ms(10000);
    int seen = 0;
    while (!tk_task_stop_requested()) {
        seen = exited_flag.load() ? seen + 1 : 0;
        if (seen >= 2) {
            tk_log_error("!!! restart onvif discovery ....");
            QZ_ONVIF_Discovery_Init();
            exited_flag = 0;
            seen = 0;
        }
        tk_sleep_ms(3000);
    }
}

} // namespace

void tk_onvif_watch_start(void)
{
    if (tk_task_create(&watch_task, "tk_onvif_discovery_watch", onvif_discover_watch, nullptr, 0, 128 * 1024, 64) != 0)
        watch_task = -1;
}

// The watch is stopped first so it cannot restart discovery meanwhile; then the thread is told to
// stop and joined, which can take up to its receive timeout.
void tk_onvif_watch_stop(void)
{
    if (watch_task >= 0) {
        tk_task_cancel(watch_task);
        tk_task_destroy(watch_task);
        watch_task = -1;
    }
    stop_flag = 1;
    if (discovery_task >= 0) {
        tk_task_destroy(discovery_task);
        discovery_task = -1;
    }
}

/* Service operations bound by the generated dispatcher */

SOAP_FMAC5 int SOAP_FMAC6 __wsdd__Probe(struct soap *soap, struct wsdd__ProbeType *probe)
{
    // A Probe without Types gets no answer; SOAP_STOP ends this message with nothing more sent.
    if (!probe || !probe->Types)
        return SOAP_STOP;
    const char *match_by = probe->Scopes ? probe->Scopes->MatchBy : nullptr;
    // An unknown MatchBy is answered with a sender fault and the MatchingRuleNotSupported subcode.
    if (!tk_onvif_match_rule_known(match_by)) {
        reply_header(soap, kFaultAction, nullptr);
        return soap_sender_fault_subcode(soap, "d:MatchingRuleNotSupported",
                                         "The matching rule specified is not supported", kRuleDetail);
    }
    tk_onvif_discovery_cfg cfg;
    if (tk_onvif_discovery_cfg_read(&cfg) != 0) {
        tk_log_error("!!!!!!!!!!!!!!!!!! TEST  {%s_%d}\n", "__d4__Probe", 529);
        return SOAP_STOP;
    }
    std::string scopes;
    // No reply unless the probe's scopes match the camera's; on a match scopes gets the text the
    // reply carries.
    if (!tk_onvif_scope_match(probe->Scopes ? probe->Scopes->__item : nullptr, tk_onvif_scope_list(&cfg), &scopes))
        return SOAP_STOP;
    std::string xaddrs = tk_onvif_xaddrs();
    tk_log_info("onvif search ...");
    reply_header(soap, kProbeMatchesAction, kAnonymous);
    // match and matches are on the stack while their strings are soap memory, all valid until the
    // pass's soap_end.
    struct wsdd__ProbeMatchType match;
    soap_default_wsdd__ProbeMatchType(soap, &match);
    match.wsa__EndpointReference.Address = soap_strdup(soap, endpoint);
    match.Types = soap_strdup(soap, "dn:NetworkVideoTransmitter");
    match.Scopes = static_cast<struct wsdd__ScopesType *>(soap_malloc(soap, sizeof(struct wsdd__ScopesType)));
    soap_default_wsdd__ScopesType(soap, match.Scopes);
    match.Scopes->__item = soap_strdup(soap, scopes.c_str());
    match.XAddrs = soap_strdup(soap, xaddrs.c_str());
    match.MetadataVersion = TK_ONVIF_METADATA_VERSION;
    struct wsdd__ProbeMatchesType matches;
    soap_default_wsdd__ProbeMatchesType(soap, &matches);
    // The reply always holds exactly one ProbeMatch.
    matches.__sizeProbeMatch = 1;
    matches.ProbeMatch = &match;
    // Sent through tk_onvif_udp_send, so it stays silent while replies are not allowed; a failure
    // is only logged.
    if (soap_send___wsdd__ProbeMatches(soap, "http://", kProbeMatchesAction, &matches) != SOAP_OK)
        tk_log_error("onvif search reply failed: %d", soap->error);
    return SOAP_STOP; // answered: nothing more to send
}

// Other discovery messages are parsed and left unanswered.
SOAP_FMAC5 int SOAP_FMAC6 __wsdd__Hello(struct soap *, struct wsdd__HelloType *) { return SOAP_STOP; }
SOAP_FMAC5 int SOAP_FMAC6 __wsdd__Bye(struct soap *, struct wsdd__ByeType *) { return SOAP_STOP; }
SOAP_FMAC5 int SOAP_FMAC6 __wsdd__ProbeMatches(struct soap *, struct wsdd__ProbeMatchesType *) { return SOAP_STOP; }
SOAP_FMAC5 int SOAP_FMAC6 __wsdd__Resolve(struct soap *, struct wsdd__ResolveType *) { return SOAP_STOP; }
SOAP_FMAC5 int SOAP_FMAC6 __wsdd__ResolveMatches(struct soap *, struct wsdd__ResolveMatchesType *) { return SOAP_STOP; }
// A received Fault is ignored.
SOAP_FMAC5 int SOAP_FMAC6 SOAP_ENV__Fault(struct soap *, char *, char *, char *, struct SOAP_ENV__Detail *,
                                          struct SOAP_ENV__Code *, struct SOAP_ENV__Reason *, char *, char *,
                                          struct SOAP_ENV__Detail *)
{
    return SOAP_STOP;
}
