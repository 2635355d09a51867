// The web port a person may set: one a browser opens, and none that the
// camera's own programs listen on. The ports come from tk_ports.h, where each
// service takes its own, so the list follows any port that moves.
#include "tk_setting_limits.h"

#include "tk_log.h"
#include "tk_ports.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace {

// The ports browsers refuse to connect to, ascending (the Fetch standard's list).
constexpr int kBrowserBadPorts[] = {
    1,    7,    9,    11,   13,   15,   17,   19,   20,   21,   22,   23,   25,   37,   42,   43,   53,
    69,   77,   79,   87,   95,   101,  102,  103,  104,  109,  110,  111,  113,  115,  117,  119,  123,
    135,  137,  139,  143,  161,  179,  389,  427,  465,  512,  513,  514,  515,  526,  530,  531,  532,
    540,  548,  554,  556,  563,  587,  601,  636,  989,  990,  993,  995,  1719, 1720, 1723, 2049, 3659,
    4045, 4190, 5060, 5061, 6000, 6566, 6665, 6666, 6667, 6668, 6669, 6679, 6697, 10080,
};

constexpr bool ascending(const int *v, size_t n)
{
    for (size_t i = 1; i < n; i++)
        if (v[i - 1] >= v[i])
            return false;
    return true;
}
static_assert(ascending(kBrowserBadPorts, std::size(kBrowserBadPorts)), "looked up by binary search");

// Every fixed port a program of the camera listens on, TCP or UDP. The web
// program could never listen on a service's TCP port (it would end at every
// start and the pages be gone on every port), and on a UDP one every peer and
// tool would meet two services at one number. The RTP ports are not here: the
// RTSP server takes a free pair from 6970 up as UDP clients come.
struct own_port {
    int port;
    const char *user; // "... used by the camera's <user>"
};
constexpr own_port kOwnPorts[] = {
    {TK_PORT_RTSP, "RTSP server"},
    {TK_PORT_RTSP_HTTP, "RTSP server (RTSP over HTTP)"},
    {TK_PORT_FACTORY_RTSP, "production test's RTSP server"},
    {TK_PORT_JCO, "LAN tool's search and commands (JCO, UDP)"},
    {TK_PORT_JCO_INTERCOM, "LAN tool's intercom (JCO)"},
    {TK_PORT_JCO_UPGRADE, "LAN tool's firmware push (JCO)"},
    {TK_PORT_ONVIF_CMD, "ONVIF command socket"},
    {TK_PORT_ONVIF_DISCOVERY, "ONVIF discovery (WS-Discovery, UDP)"},
    {TK_PORT_ONVIF_DEVICE, "ONVIF device service"},
    {TK_PORT_URPC_SERVER, "local RPC server (UDP)"},
    {TK_PORT_URPC_WEBSERVER, "web program's local RPC client (UDP)"},
};

const own_port *own_port_of(long long port)
{
    for (const own_port &p : kOwnPorts)
        if (p.port == port)
            return &p;
    return nullptr;
}

} // namespace

int tk_limit_web_port_why(long long port, char *why, size_t size)
{
    if (port < tk_limit_lo(TK_LIMIT_NET_WEB_PORT) || port > tk_limit_hi(TK_LIMIT_NET_WEB_PORT))
        snprintf(why, size, "%lld is no port (%lld..%lld)", port, tk_limit_lo(TK_LIMIT_NET_WEB_PORT),
                 tk_limit_hi(TK_LIMIT_NET_WEB_PORT));
    else if (const own_port *own = own_port_of(port))
        snprintf(why, size, "%lld is used by the camera's %s", port, own->user);
    else if (std::binary_search(std::begin(kBrowserBadPorts), std::end(kBrowserBadPorts), port))
        snprintf(why, size, "%lld is a port browsers refuse to open", port);
    else
        return 1;
    return 0;
}

int tk_limit_web_port_fits(long long port)
{
    if (!tk_limit_fits(TK_LIMIT_NET_WEB_PORT, port))
        return 0;
    char why[128];
    if (tk_limit_web_port_why(port, why, sizeof why))
        return 1;
    tk_log_error("webPort %s, refused", why);
    return 0;
}
