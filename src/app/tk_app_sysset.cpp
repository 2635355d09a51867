// System operations: controlled reboot, factory reset, cache drop and the command
// mailbox. They are called from many threads (main loop, signal thread, cloud,
// network); the mailbox's pending word is its only hand-shake with the reader.
#include "tk_app_sysset.h"
#include "tk_app_msg.h"
#include "tk_smallwin.h"
#include "tk_hdi_board.h"
#include "tk_hdi_flash.h"
#include "tk_log.h"
#include "tk_os.h"
#include "tk_pub.h"
#include "tk_root.h"
#include "tk_syscall.h"
#include "tk_syslog.h"
#include "tk_watchdog.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

namespace {

std::atomic<tk_app_number_report_fn> number_report{nullptr};
std::atomic<tk_app_plan_load_fn> plan_load{nullptr};

// Attached by start-up, detached by the stop order, written from any thread.
std::atomic<tk_shm_cmd *> mailbox{nullptr};
std::atomic<bool> mailbox_get_failed{false};
std::atomic<bool> boot_completed{false};

void report_status(int status)
{
    tk_app_number_report(TK_REPORT_DEVICE_STATUS, status);
}

int shm_cmd_write(const char *text)
{
    tk_shm_cmd *box = mailbox;
    if (!box) {
        tk_log_error("shm error.");
        return 0;
    }
    if (__atomic_load_n(&box->pending, __ATOMIC_ACQUIRE) == 1) {
        tk_log_error("set too quick, waiting....");
        return TK_ERR_FAIL;
    }
    snprintf(box->text, sizeof box->text, "%s", text);
    __atomic_store_n(&box->pending, 1, __ATOMIC_RELEASE); // the text is complete before the reader sees it
    return 0;
}

} // namespace

void tk_app_register_number_report(tk_app_number_report_fn fn)
{
    number_report = fn;
}

int tk_app_number_report(int type, int value)
{
    tk_app_number_report_fn fn = number_report;
    if (fn)
        return fn(type, value);
    tk_log_info("cloud number report is not in this build (type %d, value %d)", type, value);
    return TK_ERR_FAIL;
}

void tk_app_sysset_register_plan_load(tk_app_plan_load_fn fn)
{
    plan_load = fn;
}

int tk_api_sysset_reboot(const char *caller, int line, int type)
{
    if (tk_pub_upgrading_get() && type == TK_REBOOT_AFTER_UPGRADE)
        for (int i = 0; i < 60; i++) {
            tk_sleep_ms(2000);
            tk_log_error("!!!! upging");
        }
    tk_syslog(0, "!!!!! [%s_%d]\n", caller, line);
    sync();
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
    std::string cmd = "/bin/echo 3 > '" + tk_path("/proc/sys/vm/drop_caches") + "'";
    rc = tk_syscall(TK_SYSCALL_MODE_WAIT, cmd.c_str(), 0);
    if (rc != 0)
        tk_log_error("ret:%d", rc);
    return rc;
}

void tk_api_shm_cmd_init(void)
{
    // Only the mailbox reader (root, like the camera's programs) shares it.
    int id = shmget(TK_SHM_CMD_KEY, sizeof(tk_shm_cmd), IPC_CREAT | 0600);
    if (id < 0) {
        mailbox_get_failed = true;
        tk_log_error("shmget failed");
        return;
    }
    void *p = shmat(id, nullptr, 0);
    if (p == (void *)-1) {
        tk_log_error("shmat failed");
        return;
    }
    tk_shm_cmd *box = static_cast<tk_shm_cmd *>(p);
    __atomic_store_n(&box->pending, 0, __ATOMIC_RELEASE);
    mailbox = box;
}

void tk_api_shm_cmd_deinit(void)
{
    tk_shm_cmd *box = mailbox.exchange(nullptr);
    if (!box) {
        tk_log_debug("SHM not init.");
        return;
    }
    if (shmdt(box) != 0)
        tk_log_error("shmdt failed");
}

int tk_api_upload_log(int mode, const char *phone)
{
    char text[128] = "";
    if (mode == 0)
        snprintf(text, sizeof text, "%s", "upload_log_auto");
    else if (mode == 1 && phone)
        snprintf(text, sizeof text, "%s&%s", "upload_log_manual", phone);
    return shm_cmd_write(text);
}

int tk_api_boot_completed_notify(void)
{
    if (boot_completed)
        return 0;
    tk_log_error("s_system_bootcomplete ");
    tk_app_plan_load_fn load = plan_load;
    if (load)
        load();
    else
        tk_log_info("plan loading is not in this build");
    if (!mailbox && mailbox_get_failed)
        tk_log_error("null");
    if (shm_cmd_write("boot_completed") != 0)
        return TK_ERR_FAIL;
    if (mailbox)
        tk_log_error(" send SHM_CMD_TOVAPP_BOOTCOMPLETED ");
    report_status(1);
    tk_sleep_ms(200);
    report_status(1);
    boot_completed = true;
    return 0;
}

int tk_api_is_boot_completed(void)
{
    return boot_completed ? 1 : 0;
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
    for (const notice &n : notices)
        if (n.type == type)
            tk_smallwin_post(tk_smallwin_find(TK_WIN_MAIN), n.code, n.p1, n.p2, 0, 0);
}
