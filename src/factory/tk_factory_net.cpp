// The factory network: eth0 at 192.168.12.100/24 with the gateway 192.168.12.1,
// kept there by "netWorkMonitorThread", which also starts telnetd for the
// production tool and the RTSP server once the address is up.
#include "tk_factory_internal.h"

#include "tk_log.h"
#include "tk_os.h"
#include "tk_syscall.h"

#include <string>

namespace {

const char kAddress[] = "192.168.12.100";
const long kCommandWaitMs = 10000;

bool run_ok(const char *command)
{
    return tk_syscall(TK_SYSCALL_MODE_WAIT, command, kCommandWaitMs) == 0;
}

int initEthernet(void)
{
    std::string output;
    if (!tk_factory_popen_all("busybox ifconfig eth0 up", &output)) {
        tk_log_error("eth0 up error 1.\n");
        return TK_ERR_FAIL;
    }
    if (!tk_factory_popen_all("busybox ifconfig |grep eth0", &output)) {
        tk_log_error("eth0 up error 2.\n");
        return TK_ERR_FAIL;
    }
    if (output.find("eth0") == std::string::npos) {
        tk_log_error("eth0 up error 3.\n");
        return TK_ERR_FAIL;
    }
    if (!run_ok("busybox ifconfig eth0 192.168.12.100 netmask 255.255.255.0")) {
        tk_log_error("eth0 set ip error.\n");
        return TK_ERR_FAIL;
    }
    // A route that is already there (a second bring-up) is no failure.
    if (!run_ok("busybox route add default gw 192.168.12.1"))
        tk_log_error("default route via 192.168.12.1 not added (already there?)");
    return 0;
}

bool address_present(void)
{
    std::string output;
    tk_factory_popen_all("busybox ifconfig eth0 |grep 192.168.12.", &output);
    return output.find(kAddress) != std::string::npos;
}

// telnetd for the production tool, then the RTSP server: true when it runs.
bool stream_start(void)
{
    tk_log_error("start telnetd .\n");
    if (!run_ok("telnetd -p 2233")) {
        tk_log_error("start telnetd error.\n");
        return false;
    }
    tk_log_error("start play rtsp .\n");
    return tk_factory_stream_rtsp_init() == 0 && tk_factory_rtsp_start() == 0;
}

} // namespace

void tk_factory_net_monitor(void *)
{
    initEthernet();
    bool started = false;
    for (;;) {
        if (!address_present()) {
            initEthernet();
            tk_sleep_ms(2000);
            continue;
        }
        if (!started)
            started = stream_start();
        // Each check forks shells: a pause keeps the watch from taking a core.
        tk_sleep_ms(1000);
    }
}
