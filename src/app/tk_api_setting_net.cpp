// Network requests of the web settings service: the wired network's state and
// settings, the web port, and the 4G answers of a camera without 4G.
#include "tk_api_setting.h"
#include "tk_api_setting_internal.h"

#include "tk_api_client.h"
#include "tk_log.h"
#include "tk_syscfg_keys.h"
#include "tov_net.h"

#include <cjson/cJSON.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const long kWebPortMax = 65535;

bool link_up(void)
{
    long link = 0;
    tov_net_get_state(TOV_NET_STATE_LINK, &link);
    return link != 0;
}

void dotted(uint32_t ip, char *out, size_t size)
{
    snprintf(out, size, "%lu.%lu.%lu.%lu", (unsigned long)(ip >> 24), (unsigned long)(ip >> 16 & 255),
             (unsigned long)(ip >> 8 & 255), (unsigned long)(ip & 255));
}

void set_bit(uint8_t *flags, unsigned bit, bool on)
{
    *flags = (uint8_t)(on ? *flags | bit : *flags & ~bit);
}

// The request's "webPort" as the browser sent it (a number or a text): 1 with the
// port when valid, 0 when absent, -1 when present but not a port.
int web_port_of(const cJSON *json, int *port)
{
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(json, "webPort");
    if (!item)
        return 0;
    char text[32] = "";
    if (cJSON_IsString(item) && item->valuestring)
        snprintf(text, sizeof text, "%.31s", item->valuestring);
    else if (cJSON_IsNumber(item) && item->valuedouble >= 0 && item->valuedouble <= kWebPortMax &&
             std::floor(item->valuedouble) == item->valuedouble)
        snprintf(text, sizeof text, "%d", (int)item->valuedouble);
    if (!tk_setting_web_port_valid(text))
        return -1;
    *port = atoi(text);
    return 1;
}

} // namespace

bool tk_setting_web_port_valid(const char *text)
{
    if (!text || !*text || strlen(text) > 5)
        return false;
    for (const char *p = text; *p; p++)
        if (*p < '0' || *p > '9')
            return false;
    return tk_limit_web_port_fits(strtol(text, nullptr, 10)) == 1;
}

iot_msg_setting *tk_setting_net_param_reply(void)
{
    iot_msg_setting *reply = tk_setting_reply_result(242, TK_SETTING_OK);
    if (!reply)
        return nullptr;
    net_param_record &rec = reply->net;
    rec = net_param_record{};
    bool up = link_up();
    uint32_t ip = 0, mask = 0, gw = 0, dns1 = 0, dns2 = 0;
    if (up) {
        tov_net_get_eth0_config(&ip, &mask, &gw, &dns1, &dns2);
        tov_net_get_mac_text(0, rec.MAC, sizeof rec.MAC);
    }
    dotted(ip, rec.ip, sizeof rec.ip);
    dotted(mask, rec.mask, sizeof rec.mask);
    dotted(gw, rec.gw, sizeof rec.gw);
    dotted(dns1, rec.DNS, sizeof rec.DNS);
    rec.has_LinkStatus = 1;
    rec.LinkStatus = up ? 1 : 0;
    rec.flags = NET_HAS_DHCP | NET_HAS_ADDRESSES | NET_HAS_SELF_ADAP | NET_HAS_WEB_PORT | NET_HAS_STATE;
    set_bit(&rec.flags, NET_DHCP, up && tk_api_syscfg_get_wired_dhcp_enable() == 1);
    set_bit(&rec.flags, NET_SELF_ADAP, up && tk_api_syscfg_get_network_ip_adaption() == 1);
    set_bit(&rec.flags, NET_STATE, tk_api_client_is_connected() == 1);
    int port = 0;
    tk_api_syscfg_get_net_web_port(&port);
    rec.webPort = port;
    return reply;
}

iot_msg_setting *tk_setting_net_get(const tk_setting_request *)
{
    return tk_setting_net_param_reply();
}

namespace {

const tk_setting_key net_keys[] = {
    TK_SET_NUMBER("dhcpEnable", TK_LIMIT_NET_SWITCH),
    TK_SET_NUMBER("selfAdap", TK_LIMIT_NET_SWITCH),
    TK_SET_TEXT("ip", 31),
    TK_SET_TEXT("mask", 31),
    TK_SET_TEXT("gw", 31),
    TK_SET_TEXT("DNS", 31),
};

struct address_key {
    char (net_param_record::*field)[32]; // in the request; "" when not sent
    int (*wired)(char *, int);
    int (*wifi)(char *, int);
};

const address_key address_keys[] = {
    {&net_param_record::ip, tk_api_syscfg_get_wired_ip, tk_api_syscfg_get_wifi_ip},
    {&net_param_record::mask, tk_api_syscfg_get_wired_mask, tk_api_syscfg_get_wifi_mask},
    {&net_param_record::gw, tk_api_syscfg_get_wired_gw, tk_api_syscfg_get_wifi_gw},
    {&net_param_record::DNS, tk_api_syscfg_get_wired_dns1, tk_api_syscfg_get_wifi_dns1},
};

// The address settings a set names, each one it leaves out kept as stored (the
// keys tovapi_net_set compares with: the wired ones while the link is up).
struct net_request {
    int adaption; // -1: no change (the link is down)
    int dhcp;
    char addr[4][32];
};

bool addresses_valid(const net_param_record &rec)
{
    for (const address_key &k : address_keys) {
        const char *text = rec.*k.field;
        if (text[0] && tov_net_ip_text_valid(text) != 0) {
            tk_log_error("address \"%.31s\" is not one", text);
            return false;
        }
    }
    return true;
}

net_request net_request_of(const net_param_record &rec, bool up)
{
    net_request r = {};
    if (!up)
        r.adaption = -1;
    else if (rec.flags & NET_HAS_SELF_ADAP)
        r.adaption = (rec.flags & NET_SELF_ADAP) ? 1 : 0;
    else
        r.adaption = tk_api_syscfg_get_network_ip_adaption() == 1 ? 1 : 0; // as the get reports it
    int stored_dhcp = up ? tk_api_syscfg_get_wired_dhcp_enable() : tk_api_syscfg_get_wifi_dhcp_enable();
    r.dhcp = (rec.flags & NET_HAS_DHCP) ? ((rec.flags & NET_DHCP) ? 1 : 0) : (stored_dhcp == 1 ? 1 : 0);
    for (size_t i = 0; i < 4; i++) {
        const address_key &k = address_keys[i];
        if ((rec.*k.field)[0])
            snprintf(r.addr[i], sizeof r.addr[i], "%s", rec.*k.field);
        else
            (up ? k.wired : k.wifi)(r.addr[i], sizeof r.addr[i]);
    }
    return r;
}

} // namespace

// A web port that is no port, or one a service of the camera listens on, would
// leave the web program unable to listen on any later start, one browsers refuse
// to open would lock every browser out of the pages, and an address the network
// manager refuses would be lost after a "Saved": any of them makes the whole
// request change nothing and answer the failure.
// What the request leaves out keeps its stored value: a DHCP switch alone does
// not turn IP self-adaption off, nor an address alone DHCP. With DHCP on, the
// addresses are the lease's: those sent (the page sends what it read) must be
// addresses, and are not stored.
iot_msg_setting *tk_setting_net_set(const tk_setting_request *req)
{
    const net_param_record &rec = req->msg->net;
    if (!tk_setting_keys_fit(req->json, net_keys) || !addresses_valid(rec))
        return tk_setting_refuse(req, "network");
    int port = 0;
    int has_port = web_port_of(req->json, &port);
    if (has_port < 0)
        return tk_setting_refuse(req, "web port: not one the pages can be served and opened on");
    if (rec.flags & (NET_HAS_DHCP | NET_HAS_SELF_ADAP | NET_HAS_ADDRESSES)) {
        net_request r = net_request_of(rec, link_up());
        if (tovapi_net_set(r.adaption, r.dhcp, r.addr[0], r.addr[1], r.addr[2], r.addr[3], nullptr) != 0) {
            tk_log_error("network settings refused");
            return tk_setting_reply_result(req->reply_code, TK_SETTING_FAIL);
        }
    }
    if (has_port > 0)
        tk_api_syscfg_set_net_web_port(port);
    return tk_setting_reply_result(req->reply_code, TK_SETTING_OK);
}

iot_msg_setting *tk_setting_net_4g_get(const tk_setting_request *req)
{
    iot_msg_setting *reply = tk_setting_reply_result(req->reply_code, TK_SETTING_OK);
    if (reply) {
        reply->net_4g = net_4g_record{};
        reply->net_4g.mask = NET4G_SUPPORTS;
        reply->net_4g.supports4G = 0;
    }
    return reply;
}

// This camera has no 4G: a network mode is refused, not answered as taken.
iot_msg_setting *tk_setting_net_4g_set(const tk_setting_request *req)
{
    if (req->msg->net_4g.mask & NET4G_NET_MODE)
        return tk_setting_refuse(req, "4G network mode (no 4G)");
    return tk_setting_reply_result(req->reply_code, TK_SETTING_OK);
}

iot_msg_setting *tk_setting_net_4g_signal_get(const tk_setting_request *req)
{
    iot_msg_setting *reply = tk_setting_reply_result(req->reply_code, TK_SETTING_OK);
    if (reply)
        reply->net_4g_signal = net_4g_signal_record{};
    return reply;
}
