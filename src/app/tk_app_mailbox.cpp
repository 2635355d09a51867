// The command mailbox: System V shared memory (key 5566) holding one command
// text for a reader process outside the system, with a pending word as the only
// hand-shake. Writers are the main loop (boot report), the signal thread (log
// upload at stop) and the cloud (log upload on request).
//
// mailbox_lock (a leaf) makes check-pending, write-text, set-pending one step
// among the threads of this process, and keeps the segment attached while a
// writer uses it. The reader in the other process sees pending set only after
// the whole text (release order), and clears it when it has taken the text.
#include "tk_app_sysset.h"
#include "tk_log.h"
#include "tk_os.h"
#include "tk_shm.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace {

// A phone number for a manual log upload: digits with an optional leading "+".
const size_t PHONE_DIGITS_MAX = 20;

std::mutex mailbox_lock;
tk_shm_cmd *mailbox = nullptr; // guarded by mailbox_lock
bool mailbox_get_failed = false;
std::atomic<bool> boot_completed{false};
std::atomic<tk_app_plan_load_fn> plan_load{nullptr};

// boot: the boot report, which says "null" first when the segment could not be had.
int shm_cmd_write(const char *text, bool boot = false)
{
    std::lock_guard<std::mutex> guard(mailbox_lock);
    if (!mailbox) {
        if (boot && mailbox_get_failed)
            tk_log_error("null");
        tk_log_error("shm error.");
        return 0;
    }
    if (__atomic_load_n(&mailbox->pending, __ATOMIC_ACQUIRE) == 1) {
        tk_log_error("set too quick, waiting....");
        return TK_ERR_FAIL;
    }
    snprintf(mailbox->text, sizeof mailbox->text, "%s", text);
    __atomic_store_n(&mailbox->pending, 1, __ATOMIC_RELEASE);
    return 0;
}

bool phone_valid(const char *phone)
{
    const char *digits = phone[0] == '+' ? phone + 1 : phone;
    size_t n = strlen(digits);
    if (n > PHONE_DIGITS_MAX || (n == 0 && digits != phone))
        return false;
    for (size_t i = 0; i < n; i++)
        if (!isdigit((unsigned char)digits[i]))
            return false;
    return true;
}

} // namespace

void tk_app_sysset_register_plan_load(tk_app_plan_load_fn fn)
{
    plan_load = fn;
}

void tk_api_shm_cmd_init(void)
{
    std::lock_guard<std::mutex> guard(mailbox_lock);
    if (mailbox)
        return;
    // Only the mailbox reader (root, like the camera's programs) shares it: a
    // segment someone else left under the key is not written to.
    int id = tk_shm_get_private(TK_SHM_CMD_KEY, sizeof(tk_shm_cmd));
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
    mailbox = static_cast<tk_shm_cmd *>(p);
    __atomic_store_n(&mailbox->pending, 0, __ATOMIC_RELEASE);
}

void tk_api_shm_cmd_deinit(void)
{
    std::lock_guard<std::mutex> guard(mailbox_lock);
    if (!mailbox) {
        tk_log_debug("SHM not init.");
        return;
    }
    if (shmdt(mailbox) != 0)
        tk_log_error("shmdt failed");
    mailbox = nullptr;
}

int tk_api_upload_log(int mode, const char *phone)
{
    char text[128] = "";
    if (mode == 0) {
        snprintf(text, sizeof text, "%s", "upload_log_auto");
    } else if (mode == 1 && phone) {
        // The number becomes part of a command for another program: digits only.
        if (!phone_valid(phone)) {
            tk_log_error("upload_log_manual refused: the phone number (%zu characters) is not digits with an "
                         "optional leading plus sign, at most %zu digits",
                         strlen(phone), PHONE_DIGITS_MAX);
            return TK_ERR_PARAM;
        }
        snprintf(text, sizeof text, "%s&%s", "upload_log_manual", phone);
    }
    return shm_cmd_write(text);
}

int tk_api_boot_completed_notify(void)
{
    if (boot_completed)
        return 0;
    tk_log_error("s_system_bootcomplete ");
    // The plan loader loads only once, so the retries of a busy mailbox add no
    // schedule entry twice.
    tk_app_plan_load_fn load = plan_load;
    if (load)
        load();
    else
        tk_log_info("plan loading is not in this build");
    if (shm_cmd_write("boot_completed", true) != 0)
        return TK_ERR_FAIL;
    {
        std::lock_guard<std::mutex> guard(mailbox_lock);
        if (mailbox)
            tk_log_error(" send SHM_CMD_TOVAPP_BOOTCOMPLETED ");
    }
    tk_app_number_report(TK_REPORT_DEVICE_STATUS, 1);
    tk_sleep_ms(200);
    tk_app_number_report(TK_REPORT_DEVICE_STATUS, 1);
    boot_completed = true;
    return 0;
}

int tk_api_is_boot_completed(void)
{
    return boot_completed ? 1 : 0;
}
