// System operations: controlled reboot, factory reset, cache drop, upgrade
// notices and the cloud number reports they make. They are called from many
// threads (main loop, signal thread, cloud, network, timers).
#include "tk_app_sysset.h"
#include "tk_app_msg.h"
#include "tk_smallwin.h"
#include "tk_hdi_board.h"
#include "tk_hdi_flash.h"
#include "tk_log.h"
#include "tk_os.h"
#include "tk_pub.h"
#include "tk_root.h"
#include "tk_shell.h"
#include "tk_syscall.h"
#include "tk_syslog.h"
#include "tk_watchdog.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// Stays null until tk_app_register_number_report. Until then reports are logged and return
// TK_ERR_FAIL.
std::atomic<tk_app_number_report_fn> number_report{nullptr};

void report_status(int status)
{
    tk_app_number_report(TK_REPORT_DEVICE_STATUS, status);
}

} // namespace

void tk_app_register_number_report(tk_app_number_report_fn fn)
{
    number_report = fn;
}

int tk_app_number_report(int type, int value)
{
    // Loaded once, so a registration running at the same time cannot change the function between
    // the test and the call.
    tk_app_number_report_fn fn = number_report;
    if (fn)
        return fn(type, value);
    tk_log_info("cloud number report is not in this build (type %d, value %d)", type, value);
    return TK_ERR_FAIL;
}

int tk_api_sysset_reboot(const char *caller, int line, int type)
{
    // Only during an upgrade and only for TK_REBOOT_AFTER_UPGRADE. The loop waits 60 × 2 s = 120 s
    // in full, with no early exit once the upgrade ends.
    if (tk_pub_upgrading_get() && type == TK_REBOOT_AFTER_UPGRADE)
        for (int i = 0; i < 60; i++) {
            tk_sleep_ms(2000);
            tk_log_error("!!!! upging");
        }
    tk_syslog(0, "!!!!! [%s_%d]\n", caller, line);
    sync();
    // Reports device status 3 unless the reboot is quiet. Then the watchdog reboot is tried and, 2
    // s later, the board reboot.
    if (type != TK_REBOOT_QUIET)
        report_status(3);
    tov_hdi_rebootbywatchdog(caller, line);
    tk_sleep_ms(2000);
    tk_hdi_bsp_sys_reboot(caller, line);
    return TK_ERR_FAIL; // still running
}

int tk_api_flash_data_reset(void)
{
    int rc = tk_hdi_flash_data_reset();
    if (rc != 0)
        tk_log_error("tk_hdi_flash_data_reset failed.");
    return rc;
}

void tk_app_sysset_reset_to_factory_default(void)
{
    tk_log_error("tk_app_sysset_reset_to_factory_default ENTER");
    // The reset's result is not checked. The 4 s wait and the quiet reboot follow either way, so
    // no status report is made.
    tk_api_flash_data_reset();
    tk_sleep_ms(4000);
    tk_api_sysset_reboot("tk_app_sysset_reset_to_factory_default", __LINE__, TK_REBOOT_QUIET);
}

int tk_api_sync_drop_caches(void)
{
    int rc = tk_syscall(TK_SYSCALL_MODE_WAIT, "/bin/sync", 0);
    if (rc != 0)
        tk_log_error("ret:%d", rc);
    // The kernel's knob lives under the root like every other system file.
    char knob[512];
    // The path is shell-quoted into a 512-byte buffer. If quoting fails, the caches are not
    // dropped and 16 is returned, even though the sync already ran.
    if (tk_shell_quote(tk_path("/proc/sys/vm/drop_caches").c_str(), knob, sizeof knob) != 0)
        return TK_ERR_FAIL;
    std::string cmd = std::string("/bin/echo 3 > ") + knob;
    rc = tk_syscall(TK_SYSCALL_MODE_WAIT, cmd.c_str(), 0);
    if (rc != 0)
        tk_log_error("ret:%d", rc);
    return rc;
}

void tk_app_upgrade_notify(int type)
{
    struct notice {
        int type;
        uint32_t code;
        tk_smallwin_word p1, p2;
    };
    static const notice notices[] = {
        {0, SMM_SYS_UPGRADE_OTHER, 0, 0},
        {1, SMM_SYS_UPGRADING, 1, 1},
        {2, SMM_SYS_UPGRADED, 0, 0},
    };
    // Types 0, 1 and 2 each post one notice to the main window. Any other type posts nothing.
    for (const notice &n : notices)
        if (n.type == type)
            tk_smallwin_post(tk_smallwin_find(TK_WIN_MAIN), n.code, n.p1, n.p2, 0, 0);
}
