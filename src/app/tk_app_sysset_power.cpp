// Power control: the camera "powers off" by stopping what it serves (RTSP,
// detection, live view, pre-event recording) while the process keeps running,
// and "powers on" by rebooting. The task "tk_app_sysset" watches the power-on
// time of a camera switched off by the shutdown timer.
//
// power_ctrl is shared by "sm" (power control), "UTim" (the shutdown timer) and
// "tk_app_sysset" (the power-on watch); its words are atomics, and the power-on
// flag changes only by exchange, so exactly one caller does each transition.
#include "tk_app_main.h"
#include "tk_app_media_rtsp.h"
#include "tk_app_msg.h"
#include "tk_app_sysset.h"
#include "tk_api_ai_control.h"
#include "tk_api_client.h"
#include "tk_log.h"
#include "tk_os.h"
#include "tk_smallwin.h"
#include "tk_wallclock.h"

#include <atomic>

namespace {

struct power_ctrl {
    std::atomic<int> power_on{1};
    std::atomic<int> timer_enable{1};
    std::atomic<uint64_t> m_poweron_time{0}; // UTC seconds; 0 none
};
power_ctrl power;

std::atomic<tk_app_shutdown_cb> shutdown_cb{nullptr};

// A powered-off camera comes back this long before its off period ends.
const uint32_t POWER_ON_EARLY_S = 30;
const unsigned long WATCH_PERIOD_MS = 200;

uint64_t utc_now(void)
{
    struct timeval tv;
    tk_wallclock_now(&tv);
    return (uint64_t)tv.tv_sec;
}

void post_to(uint16_t window, uint32_t code)
{
    tk_smallwin_post(tk_smallwin_find(window), code, 0, 0, 0, 0);
}

void sysset_poweron_handle(void)
{
    tk_log_error("enter sysset_poweron_handle");
    if (power.power_on.exchange(1) == 1) {
        tk_log_error("already power on");
        return;
    }
    // Switching on always restarts the camera.
    tk_api_sysset_reboot("sysset_poweron_handle", __LINE__, TK_REBOOT_AFTER_UPGRADE);
}

// duration_s 0: off until switched on; otherwise back 30 s before it ends.
void sysset_shutdown_handle(uint32_t duration_s)
{
    tk_log_error("enter sysset_shutdown_handle");
    tk_api_client_set_power_state(0);
    tk_app_number_report(TK_REPORT_DEVICE_STATUS, 2);
    uint64_t poweron_time = duration_s ? utc_now() + duration_s - POWER_ON_EARLY_S : 0;
    power.m_poweron_time = poweron_time;
    tk_log_error("power_ctrl.m_poweron_time:%llu", (unsigned long long)poweron_time);
    if (power.power_on.exchange(0) == 0) {
        tk_log_error("already power off");
        return;
    }
    tk_app_media_rtsp_stop();
    tk_api_ai_pd_fd_stop();
    tk_api_ai_aed_stop();
    tk_api_ai_md_stop();
    post_to(TK_WIN_MAIN, SMM_SYS_SHUTDOWN);
    post_to(TK_WIN_PVR, SMM_PVR_POWER_OFF);
    post_to(TK_WIN_LIVE, SMM_LIVE_DESTROY);
    post_to(TK_WIN_PREBUFFER, SMM_PREBUFFER_CLOSE);
}

// The power-on watch: a camera switched off for a period restarts once the
// period's power-on time has passed.
void sysset_task(void *)
{
    while (!tk_task_stop_requested()) {
        tk_sleep_ms(WATCH_PERIOD_MS);
        uint64_t due = power.m_poweron_time;
        if (!power.timer_enable || power.power_on || due == 0)
            continue;
        uint64_t now = utc_now();
        if (now > due) {
            tk_log_error("will restart ,cur_utc_time:%llu, time: %llu", (unsigned long long)now,
                         (unsigned long long)due);
            sysset_poweron_handle();
        }
    }
}

} // namespace

int tk_app_sysset(void)
{
    power.timer_enable = 1;
    power.power_on = 1;
    tk_api_sysset_set_shutdown_cb(sysset_shutdown_handle);
    long id = -1;
    int rc = tk_task_create(&id, "tk_app_sysset", sysset_task, nullptr, 0, TK_TASK_MIN_STACK, 64);
    if (rc != 0)
        tk_log_error("tk_app_sysset_init failed \n");
    return rc;
}

void tk_api_sysset_set_shutdown_cb(tk_app_shutdown_cb cb)
{
    shutdown_cb = cb;
}

int tk_app_sysset_shutdown(uint32_t duration_s)
{
    tk_app_shutdown_cb cb = shutdown_cb;
    if (!cb) {
        tk_log_error("no shutdown callback, the camera stays on");
        return TK_ERR_FAIL;
    }
    cb(duration_s);
    return 0;
}

int tk_app_sysset_power_control(int power_switch, int timer_enable)
{
    tk_log_error("tk_app_sysset_power_control ENTER");
    tk_log_error("power_switch :%d, power_timer_enable: %d", power_switch, timer_enable);
    power.timer_enable = timer_enable;
    if (power_switch)
        sysset_poweron_handle();
    else
        sysset_shutdown_handle(0);
    return 0;
}

uint64_t tk_app_sysset_poweron_time(void)
{
    return power.m_poweron_time;
}

int tk_app_sysset_is_power_on(void)
{
    return power.power_on;
}
