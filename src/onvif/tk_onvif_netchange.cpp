// A network change: discovery restarts on the new interface (and says Hello
// again), the daemon is told to send Bye, and the multicast route follows the
// active interface. The commands are fixed texts: nothing from outside reaches
// the shell here.
#include "tk_onvif_internal.h"

#include "tk_log.h"
#include "tk_syscall.h"

#include <csignal>
#include <cstdlib>
#include <cstring>

namespace {

const char kDaemon[] = "tovrinax_onvif";

struct route_plan {
    int net_type;
    const char *del1, *del2, *add;
};

const route_plan route_plans[] = {
    {1, "wlan0", "p2p0", "eth0"},
    {2, "eth0", "p2p0", "wlan0"},
    {3, "eth0", "wlan0", "p2p0"},
};

void route(const char *verb, const char *dev)
{
    char cmd[96];
    snprintf(cmd, sizeof cmd, "route %s -net 224.0.0.0 netmask 240.0.0.0 dev %s", verb, dev);
    tk_syscall(TK_SYSCALL_MODE_WAIT, cmd, 5000);
}

} // namespace

void QZ_ONVIF_Bye(void)
{
    char out[64] = "";
    char cmd[64];
    snprintf(cmd, sizeof cmd, "pidof %s", kDaemon);
    tk_syscall_popen(cmd, out, sizeof out, 5000);
    long pid = strtol(out, nullptr, 10);
    if (pid <= 1) {
        tk_log_error("!!!!!!!!!!!!!!!!!! TEST  {%s_%d}\n", "QZ_ONVIF_Bye", __LINE__);
        return;
    }
    if (kill((pid_t)pid, SIGRTMIN + 3) != 0) {
        tk_log_error("!!!!!!!!!!1 tovrinax_onvif is not exist");
        return;
    }
    tk_log_error("1send onvif  bye msg end... damon_pid = %ld\n", pid);
    tk_log_error("2send onvif  bye msg end...");
}

int tk_onvif_net_changed(void)
{
    int type = tk_onvif_app_net_type();
    for (const route_plan &p : route_plans) {
        if (p.net_type != type)
            continue;
        tk_onvif_discovery_stop();
        QZ_ONVIF_Bye();
        route("del", p.del1);
        route("del", p.del2);
        route("add", p.add);
    }
    return 0;
}
