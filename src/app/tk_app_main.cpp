// Start-up and main loop of the camera application. Start-up is one ordered table
// of named steps; a step whose module is not part of this build stays in its place
// and says so in the log. Each step logs its own failures and start-up goes on.
// A stop takes over only between two steps or in a pause (tk_app_stop.h).
#include "tk_app_main.h"
#include "iot_msg.h"
#include "tk_api_ai_alarm.h"
#include "tk_api_ai_control.h"
#include "tk_api_client.h"
#include "tk_api_plan.h"
#include "tk_app_daynight.h"
#include "tk_app_dispatch.h"
#include "tk_app_hooks.h"
#include "tk_app_main_win.h"
#include "tk_app_media_rtsp.h"
#include "tk_app_msg.h"
#include "tk_app_net.h"
#include "tk_app_service_win.h"
#include "tk_app_signal.h"
#include "tk_app_stop.h"
#include "tk_app_stream.h"
#include "tk_app_sysset.h"
#include "tk_daynight.h"
#include "tk_hdi_board.h"
#include "tk_hdi_flash.h"
#include "tk_hdi_isp.h"
#include "tk_hdi_media.h"
#include "tk_hdi_venc.h"
#include "tk_jco.h"
#include "tk_jcp.h"
#include "tk_log.h"
#include "tk_onvif.h"
#include "tk_os.h"
#include "tk_osd.h"
#include "tk_osd_shape.h"
#include "tk_pub.h"
#include "tk_root.h"
#include "tk_smallwin.h"
#include "tk_soft_timer.h"
#include "tk_syscall.h"
#include "tk_syscfg.h"
#include "tk_syscfg_keys.h"
#include "tk_sysinfo.h"
#include "tk_syslog.h"
#include "tk_util_timer.h"
#include "tk_watchdog.h"
#include "tov_time.h"
#include "tov_timer.h"
#include "urpc_server.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <dirent.h>
#include <unistd.h>

namespace {

// One named start-up step; steps_run walks tables of these in order, and a null run only logs the
// step's name so the table keeps its place.
struct tk_app_step {
    const char *name;
    void (*run)(void); // nullptr: the module is not part of this build
};

// Bit set built from TK_APP_TIME_KNOWN, TK_APP_CLIENT_CONNECTED and TK_APP_FIRST_PASSED; it is
// atomic because tk_app_time_notify, which the time service and JCP callbacks call, sets bits
// while tk_app_first_init reads them.
std::atomic<int> tk_app_first_status{0};
// Set once the time service has been started with the network up, by tk_app_first_init or
// tk_app_first_rehandle; while it stays false, the main loop retries tk_app_first_rehandle
// whenever the network is connected.
std::atomic<bool> first_init_done{false};
// Set by tk_app_first_close and cleared only at the start of tk_app_first_init; while set, every
// main-loop pass calls tk_api_boot_completed_notify, which returns at once after its first
// success.
std::atomic<bool> boot_completed_pending{false};
// Written by sys_spi and returned by tk_app_system_init; it is the only step result that start-up
// hands back.
int spi_result;

void steps_run(const tk_app_step *steps, size_t n)
{
    // tk_app_stop_point runs before each step, so a stop can take over between two steps but never
    // in the middle of one.
    for (size_t i = 0; i < n; i++) {
        tk_app_stop_point();
        if (steps[i].run) {
            tk_log_error("start-up step: %s", steps[i].name);
            steps[i].run();
        } else {
            tk_log_error("start-up step: %s (not in this build)", steps[i].name);
        }
    }
}


/* Services that the first initialisation and the main loop wait on. */

bool net_is_connected(void)
{
    // tk_app_net_is_connected answers 0 when connected, so 0 maps to true here.
    return tk_app_net_is_connected() == 0;
}

bool client_is_connected(void)
{
    // Only a result of exactly 1 counts as connected; every other value counts as not connected.
    return tk_api_client_is_connected() == 1;
}

bool time_is_known(void)
{
    return tk_app_first_status & TK_APP_TIME_KNOWN;
}

int venc_timeout_get(void)
{
    return tk_hdi_venc_timeout_get();
}

// Adapter to the time service's callback type; the date and context are ignored because
// tk_app_time_notify reads nothing from them.
void time_set(void *, int, const tov_date_time *)
{
    tk_app_time_notify();
}

// The time service and the schedule engine. The time service may set the clock
// before its callback is in place: a clock already set is then taken up here,
// or the streams would never move to the wall clock.
void time_service_start(void)
{
    tov_TIME_init(nullptr);
    tov_TIMER_init();
    tov_TIME_set_callback(time_set, nullptr);
    // A result of 0 is taken to mean the clock is already set.
    if (tov_TIME_is_set() == 0)
        tk_app_time_notify();
}

/* System initialisation steps */

void sys_chip(void) { tk_hdi_sys_init(); }

void sys_gpio(void)
{
    tk_hdi_gpio_init();
}

// A reset key held through ten checks a second apart resets to factory defaults.
void sys_reset_key_hold(void)
{
    // A release seen at any of the ten checks skips the reset; a key held throughout resets after
    // the tenth one-second pause, about 10 s in.
    for (int i = 0; i < 10; i++) {
        if (tk_hdi_reset_key_released())
            return;
        tk_app_pause_ms(1000);
    }
    tk_app_sysset_reset_to_factory_default();
}

void sys_param_check(void)
{
    // Any failure to open the directory, not only its absence, leads to the factory reset.
    DIR *d = opendir(tk_path("/data/param").c_str());
    if (d) {
        closedir(d);
        return;
    }
    tk_app_sysset_reset_to_factory_default();
}

void sys_spi(void)
{
    spi_result = tk_hdi_spi_init();
    tk_task_table_init();
}

void sys_watchdog(void)
{
    // The watchdog and its task start only when the query sets the flag to nonzero; with the flag
    // left at 0 neither runs.
    int absent_config = 0;
    tk_tbx_watchdog_config_absent(&absent_config);
    if (absent_config) {
        tov_hdi_startwatchDog();
        tov_hdi_wdt_task_start();
    }
}

void sys_syscall(void) { tk_syscall_ipc_init(); }

void sys_timers(void)
{
    tk_tick_init();
    tk_util_timer_init();
}

void sys_settings(void) { tk_api_syscfg_module_init(); }

void sys_sensor(void) { tk_hdi_i2c_read_sensor_type(); }

void sys_wide_dynamic_range(void)
{
    int enable = tk_api_syscfg_get_sys_wide_dynamic_enable();
    int level = tk_api_syscfg_get_ro_sys_wide_dynamic_level();
    tk_log_error("####################### set drc enable:%d level:%d", enable, level);
    // Only the low byte of the enable setting counts, so 256 would turn DRC off while 1 turns it
    // on.
    tk_hdi_isp_set_drc(0, (uint8_t)enable != 0, level);
}

void sys_ircut_callback(void) { tk_api_photosensitive_set_callback(ircut_message); }

void sys_lights_off(void)
{
    tk_hdi_irled_set_level(0);
    tk_hdi_white_led_set_level(0, 0);
}

void sys_key_task(void) { tk_hdi_key_init(); }

void sys_settings_task(void) { tk_app_sysset(); }

void sys_rpc_server(void)
{
    // The server is started only if its initialisation returns 0; otherwise local RPC stays off
    // and start-up goes on.
    if (urpc_server_init() == 0)
        urpc_server_start();
}

// Order matters: the reset-key and parameter checks may reset settings before the settings store
// is initialised, and the sensor, DRC and light steps run after it.
const tk_app_step system_steps[] = {
    {"chip system", sys_chip},
    {"gpio", sys_gpio},
    {"reset key hold", sys_reset_key_hold},
    {"data parameters", sys_param_check},
    {"spi and task table", sys_spi},
    {"watchdog", sys_watchdog},
    {"system commands", sys_syscall},
    {"tick and util timers", sys_timers},
    {"command list", iot_msg_cmd_list_init},
    {"settings store", sys_settings},
    {"system settings task", sys_settings_task},
    {"local rpc server", sys_rpc_server},
    {"sensor", sys_sensor},
    {"wide dynamic range", sys_wide_dynamic_range},
    {"ir-cut callback", sys_ircut_callback},
    {"lights off", sys_lights_off},
    {"key task", sys_key_task},
};

/* Start-up steps */

void step_version(void)
{
    tk_log_error("svn path: %s", tk_version_svn_path());
    tk_log_error("svn version: %d", tk_version_svn_number());
    tk_log_error("tk_app_main ENTER.n");
}

void step_system_init(void) { tk_app_system_init(); }
void step_mailbox(void)
{
    tk_api_shm_cmd_init();
}

void step_streams(void)
{
    tk_app_stream_init();
    // The main, sub and snapshot streams start in that order, then audio encoder 0.
    for (int kind : {TK_APP_STREAM_MAIN, TK_APP_STREAM_SUB, TK_APP_STREAM_SNAPSHOT})
        tk_app_stream_start(kind);
    tk_app_aenc_start(0);
}

void step_alarm_notify(void) { tk_app_alarm_notify(); }
void step_event_callback(void) { tk_api_client_set_event_cb(tk_app_event_handle); }
void step_msg_callback(void) { tk_api_client_set_msg_cb(tk_app_msg_dispatch); }

void step_service_windows(void)
{
    tk_app_live_win_create();
    tk_app_prebuffer_win_create();
    tk_app_sysset_win_create();
}

void step_key_callback(void) { tk_hdi_key_set_callback(send_key_message); }
void step_storage(void) { tk_storage_start(); }

// The alarm side of detection: its result callbacks, which prepare hands to
// the detectors.
void step_alarm(void) { tk_api_ai_alarm_callbacks_install(); }

// The detectors: prepared, then one family started from the settings.
void step_detectors(void)
{
    tk_api_ai_prepare();
    // Human-shape detection excludes the others: with the setting at 1 or more only person and
    // face detection start; otherwise it is stopped and motion, line, area and object detection
    // start.
    if (tk_api_syscfg_get_alm_human_shape_detect_enable() >= 1) {
        tk_api_ai_pd_fd_start(1);
        return;
    }
    tk_api_ai_pd_fd_stop();
    vdf_vpe_uinit();
    tk_api_ai_md_start();
    tk_api_ai_vg_line_start();
    tk_api_ai_vg_rect_start();
    tk_api_ai_od_start();
}

// The OSD: region layer, shapes and covers, the text overlays and their task.
void step_osd(void)
{
    if (tk_osd_init() != 0)
        tk_log_error("tk_osd_init failed");
}

void step_start_finished(void)
{
    // Posts only if tk_app_first_init got the network; otherwise the main loop posts after
    // tk_app_first_rehandle.
    if (first_init_done)
        tk_app_start_finished_notify(1);
}

void step_power_on(void)
{
    tk_log_error("App init ok, wait..... \n");
    tk_syslog(0, "TOVRINAX IPC DEVICE POWER ON [%s_%s]\n", __DATE__, __TIME__);
}

// Hooks come first so that no module is called before its real hook replaces the default; alarm
// precedes detectors because detector preparation takes the alarm callbacks; a device with bad
// identity data never gets past "first initialisation".
const tk_app_step startup_steps[] = {
    {"hooks", tk_app_hooks_register},
    {"signals", tk_app_signal_init},
    {"version", step_version},
    {"system initialisation", step_system_init},
    {"command mailbox", step_mailbox},
    {"window framework", run_smallwin},
    {"streams", step_streams},
    {"alarm notification", step_alarm_notify},
    {"day and night", tk_app_daynight_start},
    {"key callback", step_key_callback},
    {"main window", tk_app_main_win_create},
    {"cloud event callback", step_event_callback},
    {"first initialisation", tk_app_first_init},
    {"storage monitor", step_storage},
    {"alarm", step_alarm},
    {"detectors", step_detectors},
    {"service windows", step_service_windows},
    {"cloud message callback", step_msg_callback},
    {"osd", step_osd},
    {"start finished", step_start_finished},
    {"power on", step_power_on},
};

/* First initialisation helpers */

void post_main(uint32_t code, tk_smallwin_word p1 = 0, tk_smallwin_word p2 = 0)
{
    // The main window is looked up on every post rather than held.
    tk_smallwin_post(tk_smallwin_find(TK_WIN_MAIN), code, p1, p2, 0, 0);
}

// Identity texts shorter than 3 characters mean an unprovisioned device.
bool device_info_ok(void)
{
    unsigned char block[TK_HDI_FLASH_INFO_LEN];
    if (tk_hdi_flash_id_info_get(block, sizeof block) != 0) {
        tk_log_error("read device_id_info failed");
        return false;
    }
    static const struct {
        int field;
        const char *message;
    } checks[] = {
        {TK_HDI_FLASH_ID_SN, "sn len is too short"},
        {TK_HDI_FLASH_ID_DEVICE_ID, "device_id len is too short"},
        {TK_HDI_FLASH_ID_DEVICE_NAME, "device_name len is too short"},
        {TK_HDI_FLASH_ID_DEVICE_SECRET, "device_secret len is too short"},
        {TK_HDI_FLASH_ID_DEVICE_SECRET2, "device_secret2 len is too short"},
    };
    for (auto &c : checks) {
        int offset = 0, size = 0;
        tk_hdi_flash_id_field(c.field, &offset, &size);
        // strnlen is bounded by the field's size, so an unterminated field counts at most size; a
        // field such as "AB" (2 characters) fails the check.
        if (strnlen(reinterpret_cast<const char *>(block) + offset, size) < 3) {
            tk_log_error("%s", c.message);
            return false;
        }
    }
    return true;
}

// Checks cond up to 21 times, 500 ms apart, logging what it waits for.
bool wait_for(bool (*cond)(void), const char *waiting)
{
    // Twenty-one checks with twenty 500 ms pauses between them, about 10 s in all; no pause
    // follows the last failed check.
    for (int i = 0; i < 21; i++) {
        if (cond())
            return true;
        tk_log_error("%s", waiting);
        if (i < 20)
            tk_app_pause_ms(500);
    }
    return false;
}

bool first_status_complete(void)
{
    // Complete means all three low bits (mask 7) are set.
    return (tk_app_first_status & 7) == 7;
}

void net_timer_cb(void *)
{
    (void)tk_app_boot_completed_pending();
}

void tk_app_net_timer_start(void)
{
    tk_soft_timer_init(1000);
    int slot = tk_soft_timer_add("net timer", net_timer_cb, nullptr);
    if (slot < 0) {
        tk_log_error("create storage timer error");
        return;
    }
    tk_soft_timer_modify(slot, 0, 120000);
}

} // namespace

// Each system step logs its own failures; only the SPI result reaches the caller.
int tk_app_system_init(void)
{
    tk_log_error("tk_app_system_init ENTER");
    steps_run(system_steps, sizeof system_steps / sizeof system_steps[0]);
    tk_log_error("tk_app_system_init EXIT");
    return spi_result;
}

void tk_app_system_uninit(void)
{
    tk_log_error("enter tk_app_system_uninit");
    tk_hdi_media_uninit();
}

void tk_app_first_init(void)
{
    tk_log_error("tk_app_first_init  ENTER");
    // Status and pending flag are cleared first, so a second run starts from nothing.
    tk_app_first_status = 0;
    boot_completed_pending = false;
    if (!device_info_ok()) {
        post_main(SMM_SYS_DEVICE_INFO_ERROR);
        for (;;)
            tk_app_pause_ms(1000); // start-up goes no further
    }
    post_main(SMM_SYS_WELCOME);
    post_main(SMM_WIFI_GETSSID_WAIT);
    tk_app_net_init();

    int pauses = 0;
    // Gives up after 41 pauses of 500 ms, about 20.5 s, and goes on without the network.
    while (!net_is_connected()) {
        tk_log_error("wait....net connect");
        tk_app_pause_ms(500);
        if (++pauses == 41) {
            tk_log_error("continue net disconnect");
            break;
        }
    }
    tk_log_error("net is finished");

    tk_app_media_rtsp_start();
    tk_app_pause_ms(1000);
    QZ_ONVIF_INIT();
    tk_api_jco_find_init();

    // Sampled once after RTSP, ONVIF and LAN search start; when false, time, client wait and
    // status wait are skipped, first_init_done stays false, and the main loop's
    // tk_app_first_rehandle does that work later.
    bool net_up = net_is_connected();
    tk_jcp_set_time_callback(tk_app_time_notify);
    if (net_up) {
        time_service_start();
        if (!wait_for(time_is_known, "wait....ntp connect"))
            tk_log_error("time out 10s");
        tk_log_error("ntp is finished");
        first_init_done = true;
    }
    tk_api_client_init();
    if (net_up) {
        if (!wait_for(client_is_connected, "wait....client connect"))
            post_main(SMM_CLIENT_CONNECTE_FAILED);
        // The client bit is set only if the client is connected after the wait, even when the wait
        // itself failed.
        if (client_is_connected())
            tk_app_first_status |= TK_APP_CLIENT_CONNECTED;
        post_main(SMM_WIFI_CONNECTED, 0);
    }
    // This bit is set whether or not the network came up.
    tk_app_first_status |= TK_APP_FIRST_PASSED;
    if (net_up) {
        for (int i = 0; i < 21 && !first_status_complete(); i++) {
            tk_log_error("wait....first_status:%x", (int)tk_app_first_status);
            if (i < 20)
                tk_app_pause_ms(500);
            else
                tk_log_error("time out 10s");
        }
    }
    if (tk_app_first_status & TK_APP_TIME_KNOWN)
        tk_app_stream_time_resync();
    // Must run before tk_app_first_close, which clears the first-boot setting this reads.
    if (tk_api_syscfg_get_sys_first_boot() == 1 && first_status_complete())
        post_main(SMM_SYS_STARTING);
    tk_app_net_timer_start();
    tk_app_first_close();
    tk_log_error("start runprintsysinfo");
    print_sys();
}

// Unlike tk_app_first_init, this posts the connected message whatever the client's state and never
// sets TK_APP_CLIENT_CONNECTED; each wait is at most twenty 500 ms pauses.
void tk_app_first_rehandle(void)
{
    tk_log_error("enter tk_app_first_rehandle");
    time_service_start();
    for (int i = 0; i < 20 && !time_is_known(); i++) {
        tk_log_error("wait....ntp connect");
        tk_app_pause_ms(500);
    }
    tk_log_error("ntp is finished");
    int i = 0;
    for (; i < 20 && !client_is_connected(); i++) {
        tk_log_error("wait....client connect");
        tk_app_pause_ms(500);
    }
    if (!client_is_connected())
        post_main(SMM_CLIENT_CONNECTE_FAILED);
    post_main(SMM_WIFI_CONNECTED, 0);
    first_init_done = true;
}

void tk_app_first_close(void)
{
    tk_api_syscfg_set_sys_first_boot(0);
    // From here the main loop sends the boot report each pass until the mailbox takes it.
    boot_completed_pending = true;
    tk_log_error("tk_app_first_close finished");
}

// Can run more than once; each call resyncs the streams and the network reference to the clock.
void tk_app_time_notify(void)
{
    tk_app_first_status |= TK_APP_TIME_KNOWN;
    tk_app_stream_time_resync();
    tk_app_net_reference_init();
}

void tk_app_start_finished_notify(int flag)
{
    if (flag)
        post_main(SMM_SYS_START_FINISHED);
}

int tk_app_time_is_known(void) { return time_is_known() ? 1 : 0; }
int tk_app_first_init_done(void) { return first_init_done ? 1 : 0; }
int tk_app_boot_completed_pending(void) { return boot_completed_pending ? 1 : 0; }

void tk_app_main_destroy(int flag)
{
    tk_log_error("enter tk_app_main_exit!!!");
    // First, so that no local request reaches the cloud side or anything else
    // while they go down.
    urpc_server_deinit();
    tk_api_client_stop();
    tk_hdi_venc_mark_uninit();
    // The light task leaves its loop with the encoders; both day/night tasks
    // are joined before the chip goes down.
    tk_api_photosensitive_stop();
    // A flag of 0 adds a 3 s pause after the light tasks stop.
    if (flag == 0)
        tk_sleep_ms(3000);
    tk_api_ai_stop_all();
    tk_api_ai_alarm_stop();
    tk_app_alarm_notify_uninit();
    tk_osd_shape_exit();
    tk_app_astream_stop(0);
    // Audio is stopped first, then the sub and main streams, before the stream layer and the media
    // system go down; the mailbox is detached last.
    tk_app_vstream_stop(TK_APP_STREAM_SUB);
    tk_app_vstream_stop(TK_APP_STREAM_MAIN);
    tk_app_stream_uninit();
    tk_app_system_uninit();
    tk_api_shm_cmd_deinit();
    tk_log_error("tk_app_main_destroy tk_app_main_exit");
}

void tk_app_exit(int status)
{
    // _exit skips stdio flushing, so stdout is flushed by hand first.
    fflush(stdout);
    tk_root_leave();
    _exit(status);
}

int tk_app_main(void)
{
    // Stop ownership, the tool library and the system log are set up before the step table, whose
    // steps log through them.
    tk_app_stop_owner_start();
    tk_tbx_init();
    tk_syslog_init();
    steps_run(startup_steps, sizeof startup_steps / sizeof startup_steps[0]);

    bool socket_alarm_sent = false;
    for (unsigned pass = 1;; pass++) {
        if (!first_init_done && net_is_connected()) {
            tk_app_first_rehandle();
            step_msg_callback();
            tk_app_start_finished_notify(1);
            tk_api_plan_start();
        }
        // Checked every tenth pass, about every 10 s; a nonzero socket count requests one reboot,
        // and socket_alarm_sent keeps it from being requested again.
        if (pass % 10 == 0 && tov_get_socket_num() && !socket_alarm_sent) {
            tk_syslog(0, "!!!!!!!!! [%s_%d],Error Socket_Num More 1024!\n", "tk_app_main", __LINE__);
            tk_pub_set_reboot("tk_app_main", __LINE__);
            socket_alarm_sent = true;
        }
        if (boot_completed_pending)
            tk_api_boot_completed_notify();
        // An encoder timeout or a requested reboot reboots on the pass that sees it.
        if (venc_timeout_get())
            tk_api_sysset_reboot("tk_app_main", __LINE__, TK_REBOOT_PLAIN);
        if (tk_pub_reboot_requested())
            tk_api_sysset_reboot("tk_app_main", __LINE__, TK_REBOOT_PLAIN);
        // The update flag file is the only way out of the loop; tk_app_main then pauses 10 s and
        // returns 0.
        if (access(tk_path("/tmp/update_flag").c_str(), F_OK) == 0)
            break;
        tk_app_pause_ms(1000);
    }
    tk_log_error("tk_app_mian return");
    tk_app_pause_ms(10000);
    return 0;
}
