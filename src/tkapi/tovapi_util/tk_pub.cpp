// Version, reboot and upgrade flags, the open-file watch, and the hooks through
// which later modules supply the controlled reboot and the storage monitor.
#include "tk_pub.h"
#include "tk_log.h"
#include "tk_root.h"
#include "tk_syslog.h"

#include <atomic>
#include <cstdio>

namespace {

// Plain atomics, so any thread may set or read these flags without a lock; the upgrade flag is
// only ever set to 1 here.
std::atomic<int> upgrading{0};
std::atomic<int> reboot_requested{0};
std::atomic<int> busy_file_checks{0};
// A null pointer means the service is absent; the pointers are atomic so that registering on one
// thread and calling on another need no lock.
std::atomic<tk_pub_reboot_fn> reboot_service{nullptr};
std::atomic<tk_storage_start_fn> storage_service{nullptr};

} // namespace

const char *tk_version_svn_path(void)
{
    return "svn://unknow";
}

int tk_version_svn_number(void)
{
    return 0;
}

void tk_pub_upgrading_set(void)
{
    upgrading = 1;
}

int tk_pub_upgrading_get(void)
{
    return upgrading;
}

void tk_pub_set_reboot(const char *caller, int line)
{
    tk_syslog(0, "[%s_%d],TOV_PUB_SetRebootDVS\n", caller ? caller : "", line);
    tk_syslog(3, "[%s_%d],TOV_PUB_SetRebootDVS\n", caller ? caller : "", line);
    reboot_requested = 1;
}

int tk_pub_reboot_requested(void)
{
    return reboot_requested;
}

int tk_pub_reboot(const char *caller, int line)
{
    // The pointer is loaded once, so a concurrent registration of NULL between the check and the
    // call cannot lead to calling a null pointer.
    tk_pub_reboot_fn fn = reboot_service;
    if (!fn) {
        tk_log_error("[%s_%d] controlled reboot asked for, but no reboot service is registered", caller ? caller : "",
                     line);
        return -1;
    }
    return fn(caller, line, 0);
}

int tov_get_socket_num(void)
{
    FILE *f = fopen(tk_path("/proc/sys/fs/file-nr").c_str(), "re");
    if (!f) {
        tk_log_error("!!!!!!!!!!!!!! not exits log file\n");
        return 0;
    }
    int handles = 0;
    // An unreadable file counts as 0 handles, which is below the limit and resets the streak.
    if (fscanf(f, "%d", &handles) != 1)
        handles = 0;
    if (fclose(f) != 0) {
        perror("fclose");
        tk_log_error("!!!!!!!!!! [%s,%d]---- error\n", "tov_get_socket_num", 78);
    }
    // A reading above 1024 extends the streak and any other reading resets it to 0. Readings of
    // 1100, 1200, 1300 and 1400 give counts 1 to 4, and only the fourth returns 1; a reading of
    // 900 anywhere in between starts the count again.
    int count = handles > 1024 ? ++busy_file_checks : (busy_file_checks = 0);
    if (count > 3) {
        tk_log_error("!!! socket_num_count more %d\n", count);
        return 1;
    }
    return 0;
}

int tk_storage_start(void)
{
    tk_storage_start_fn fn = storage_service;
    // The result is 0 whether or not a service ran.
    if (fn)
        fn();
    else
        tk_log_error("storage monitor asked to start, but no storage service is registered");
    return 0;
}

void tk_pub_reboot_register(tk_pub_reboot_fn fn)
{
    reboot_service = fn;
}

void tk_storage_start_register(tk_storage_start_fn fn)
{
    storage_service = fn;
}
