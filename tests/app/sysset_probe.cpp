// Runs one system operation that ends in a reboot, as a program of the root
// (listed under tmp/board/procs, so the board's reboot ends it as it ends
// tovapp). Its console shows the log lines and the cloud number reports
// ("number report TYPE VALUE"). test_app_sysset_run drives it.
//
//   tk_sysset_probe reboot TYPE [--upgrading] [--scale N] [--watchdog]
//   tk_sysset_probe timer KIND      the start callback of a timer kind fires
//   tk_sysset_probe reset           factory reset while writers of /data run
//   tk_sysset_probe poweroff        off for 300 s, then the clock passes its end
//   tk_sysset_probe setting         prints rw_shutdown_switch after a settings start
#include "tk_app_sysset.h"
#include "tk_log.h"
#include "tk_os.h"
#include "tk_pub.h"
#include "tk_root.h"
#include "tk_syscfg.h"
#include "tk_syscfg_keys.h"
#include "tk_syscfg_timer.h"
#include "tk_syslog.h"
#include "tk_wallclock.h"
#include "tk_watchdog.h"
#include "tov_timer.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

int print_report(int type, int value)
{
    printf("number report %d %d\n", type, value);
    fflush(stdout);
    return 0;
}

void settings_start(void)
{
    tk_api_syscfg_timer_init_register(tk_api_syscfg_timer_init);
    tk_api_syscfg_module_init();
}

bool has_flag(int argc, char **argv, const char *flag)
{
    for (int i = 2; i < argc; i++)
        if (strcmp(argv[i], flag) == 0)
            return true;
    return false;
}

int reboot(int argc, char **argv)
{
    int type = atoi(argv[2]);
    for (int i = 3; i + 1 < argc; i++)
        if (strcmp(argv[i], "--scale") == 0)
            tk_sleep_scale_set((unsigned)atoi(argv[i + 1]));
    if (has_flag(argc, argv, "--upgrading"))
        tk_pub_upgrading_set();
    if (has_flag(argc, argv, "--watchdog")) {
        tov_hdi_startwatchDog();
        tov_hdi_wdt_task_start();
        sleep(4); // fed a few times first
    }
    printf("reboot type %d\n", type);
    fflush(stdout);
    return tk_api_sysset_reboot("tk_sysset_probe", 42, type);
}

int timer(int kind)
{
    TimerNotifyFunc cb = tk_api_sysset_timer_start_callback_get(kind);
    if (!cb)
        return 2;
    TimerNotifyInfo info = {};
    info.argument = 1;
    return cb(&info);
}

bool log_has(const char *text)
{
    FILE *f = fopen(tk_path("/data/syslog").c_str(), "r");
    if (!f)
        return false;
    std::string all;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;)
        all.append(buf, n);
    fclose(f);
    return all.find(text) != std::string::npos;
}

// Writers of /data keep going through the reset: the persistent log, a timer
// file and a setting.
int reset(void)
{
    settings_start();
    tk_api_syscfg_set_shutdown_switch(1);
    printf("rw_shutdown_switch before the reset: %d\n", tk_api_syscfg_get_shutdown_switch());
    std::atomic<bool> stop{false}, first_pass{false};
    std::thread writer([&stop, &first_pass] {
        TimerRequest request = {TOV_TIMER_REBOOT, EVERYDAY_NOTIFY, 127, 1, 0};
        for (int i = 0; !stop; i++) {
            tk_syslog(0, "probe writer %d\n", i);
            tk_api_syscfg_timer_clear("reboot");
            tov_TIMER_store_request(3600, 60, &request);
            tk_api_syscfg_set_pvr_recording_mode(i % 3);
            if (i == 0) { // what the test cannot look at itself: the reset follows at once
                bool present = access(tk_path("/data/config/user/timer_reboot.json").c_str(), F_OK) == 0;
                printf("timer file %s\n", present ? "present" : "missing");
                printf("persistent log %s\n", log_has("probe writer 0") ? "written" : "missing");
                first_pass = true;
            }
            usleep(20000);
        }
    });
    while (!first_pass)
        usleep(10000);
    usleep(300000);
    printf("writers running\n");
    fflush(stdout);
    tk_app_sysset_reset_to_factory_default();
    stop = true;
    writer.join();
    return 3; // the board should have ended this program
}

// Off for a 300 s period at a pinned time, then the clock moves past the period's
// power-on time: the watch restarts the camera.
int poweroff(void)
{
    settings_start();
    tk_api_syscfg_set_shutdown_switch(1);
    tk_task_table_init();
    struct timeval t0 = {1623052800, 0};
    tk_wallclock_pin(&t0);
    if (tk_app_sysset() != 0)
        return 2;
    TimerNotifyInfo info = {};
    info.start = (uint32_t)t0.tv_sec;
    info.duration = 300;
    info.argument = 1;
    if (tk_api_sysset_shutdown_timer_start_callback(&info) != 0)
        return 2;
    printf("off until %llu\n", (unsigned long long)tk_app_sysset_poweron_time());
    fflush(stdout);
    sleep(1);
    printf("power on %d after 1 s\n", tk_app_sysset_is_power_on());
    fflush(stdout);
    struct timeval later = {t0.tv_sec + 271, 0};
    tk_wallclock_pin(&later);
    // The watch restarts the camera and the board's reboot ends this program, on
    // a loaded machine some seconds later (its reboot tool alone has taken 4.6 s);
    // the test waits 60 s for that end.
    sleep(50);
    return 3;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2 || tk_root_enter("tk_sysset_probe") != 0)
        return 2;
    tk_tbx_init();
    tk_tbx_set_log_level(3);
    tk_syslog_init();
    tk_app_register_number_report(print_report);
    std::string cmd = argv[1];
    if (cmd == "reboot" && argc >= 3)
        return reboot(argc, argv);
    if (cmd == "timer" && argc == 3)
        return timer(atoi(argv[2]));
    if (cmd == "reset")
        return reset();
    if (cmd == "poweroff")
        return poweroff();
    if (cmd == "setting") {
        settings_start();
        printf("rw_shutdown_switch %d\n", tk_api_syscfg_get_shutdown_switch());
        return 0;
    }
    return 2;
}
