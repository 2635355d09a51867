// The production-test main: a reduced system (a table of named steps), the fixed
// encoders, then the test mode chosen from the identity's test mark and the
// marker files on the SD card.
#include "tk_factory.h"
#include "tk_factory_internal.h"

#include "tk_daynight.h"
#include "tk_fs_monitor.h"
#include "tk_hdi_board.h"
#include "tk_hdi_flash.h"
#include "tk_hdi_isp.h"
#include "tk_hdi_media.h"
#include "tk_log.h"
#include "tk_os.h"
#include "tk_syscall.h"
#include "tk_syscfg.h"
#include "tk_syscfg_keys.h"
#include "tk_syslog.h"
#include "tk_util_timer.h"
#include "tov_net.h"
#include "tov_time.h"
#include "tov_timer.h"

#include <csignal>
#include <cstring>

namespace {

// A logged name and an initialiser with no arguments; a table of these runs in array order.
struct factory_step {
    const char *name;
    void (*run)(void);
};

void steps_run(const factory_step *steps, size_t n)
{
    // Steps run strictly in order with no result checks. Each name is logged before its step runs,
    // so the last name in the log shows which step was running when bring-up stopped.
    for (size_t i = 0; i < n; i++) {
        tk_log_error("factory step: %s", steps[i].name);
        steps[i].run();
    }
}

bool wlan_present(void)
{
    // Wi-Fi counts as present when the interface's sysfs directory exists; sys_net passes 1 or 0
    // accordingly.
    return tk_factory_path_exists(TK_FACTORY_WLAN_DIR);
}

void sys_chip(void) { tk_hdi_sys_init(); }
void sys_gpio(void) { tk_hdi_gpio_init(); }
void sys_spi(void)
{
    tk_hdi_spi_init();
    tk_task_table_init();
}
void sys_syscall(void) { tk_syscall_ipc_init(); }
void sys_timers(void)
{
    tk_tick_init();
    tk_util_timer_init();
}
void sys_settings(void) { tk_api_syscfg_module_init(); }
void sys_time(void) { tov_TIME_init(nullptr); }
void sys_schedule(void) { tov_TIMER_init(); }
void sys_net(void) { tov_NET_init(wlan_present() ? 1 : 0, 0); }
void sys_sensor(void) { tk_hdi_i2c_read_sensor_type(); }
void sys_lights(void)
{
    tk_hdi_irled_set(0);
    tk_hdi_white_led_set_level(0, 0);
}
void sys_daynight(void)
{
    tk_api_photosensitive_init();
    tk_api_photosensitive_task_start(1);
}
void sys_key_task(void) { tk_hdi_key_init(); }

// Array order is the bring-up order, so moving a row changes what each later step finds already
// initialised.
const factory_step system_steps[] = {
    {"chip system", sys_chip},       {"gpio", sys_gpio},
    {"spi and task table", sys_spi}, {"system commands", sys_syscall},
    {"tick and util timers", sys_timers}, {"settings store", sys_settings},
    {"time service", sys_time},      {"schedule engine", sys_schedule},
    {"network manager", sys_net},    {"sensor", sys_sensor},
    {"lights", sys_lights},          {"day and night", sys_daynight},
    {"key task", sys_key_task},
};

void tk_factory_system_init(void)
{
    tk_log_error("tk_factory_system_init ENTER");
    steps_run(system_steps, sizeof system_steps / sizeof system_steps[0]);
    tk_log_error("tk_factory_system_init EXIT");
}

/* Modes */

struct mode_row {
    const char *marker; // in /mnt/disk_0
    tk_factory_mode mode;
};
// Checked in this order, so when several markers exist the first listed wins; motor and erase
// markers together give QA motor mode.
const mode_row mode_rows[] = {
    {"_tov_qa_motor_mode", TK_FACTORY_MODE_QA_MOTOR},
    {"_tov_qa_ir_mode", TK_FACTORY_MODE_QA_IR},
    {"_tov_qa_factory_mode", TK_FACTORY_MODE_QA_FACTORY},
    {"_tov_erase_mode", TK_FACTORY_MODE_ERASE},
};

bool marker_exists(const char *marker)
{
    // Builds "/mnt/disk_0/<marker>"; path_exists maps it under the camera root.
    return tk_factory_path_exists((std::string(TK_FACTORY_DISK "/") + marker).c_str());
}

bool identity_testok(void)
{
    unsigned char block[TK_HDI_FLASH_INFO_LEN];
    int offset = 0, size = 0;
    // The lookup's result is not checked. offset and size start at 0, so an unknown field gives an
    // empty mark and therefore false.
    tk_hdi_flash_id_field(TK_HDI_FLASH_ID_TEST_RESULT, &offset, &size);
    if (tk_hdi_flash_id_info_get(block, sizeof block) != 0)
        return false;
    std::string mark(reinterpret_cast<const char *>(block) + offset,
                     strnlen(reinterpret_cast<const char *>(block) + offset, size));
    // "testok" may appear anywhere in the field; the verify command writes it.
    return mark.find("testok") != std::string::npos;
}

// Each step is tried a second time when the first attempt fails.
int twice(int (*fn)(void))
{
    // A failing first call gets exactly one retry, and the retry's result is returned.
    return fn() == 0 ? 0 : fn();
}

void start_test_threads(void)
{
    // Started in listed order. A failed start is only logged by tk_factory_task_start, and the
    // remaining threads still start.
    static const struct {
        const char *name;
        void (*entry)(void *);
    } threads[] = {
        {"runCmdReceiverThread", tk_factory_cmdReceiver}, {"netWorkMonitorThread", tk_factory_net_monitor},
        {"runLedThread", tk_factroy_led},                 {"runWifiScanThread", tk_factroy_wifiScan},
        {"runIrcutThread", tk_factory_ircut_task},        {"runPlayAudioThread", tk_factory_play_audio_task},
    };
    for (auto &t : threads)
        tk_factory_task_start(t.name, t.entry);
}

// Motor mode only logs; it starts no threads.
void enter_qa_motor(void) { tk_log_error("=======enterQaMotorMode !!========\n"); }

void enter_qa_ir(void)
{
    tk_log_error("=======enterQaIrMode !!========\n");
    tk_factory_task_start("runQaCheckLedThread", tk_factory_qa_led_task);
}

void enter_qa_factory(void)
{
    tk_log_error("=======enterQaFactoryMode !!========\n");
    start_test_threads();
}

void enter_erase(void)
{
    tk_log_error("=======enterEraseMode !!========\n");
    // The identity is cleared before the data partition is reset. Each gets one retry and a
    // failure is only logged, so erase always goes on to the LED call.
    if (twice(tk_hdi_flash_factory_rewrite) != 0)
        tk_log_error("erase mode: identity not cleared");
    if (twice(tk_hdi_flash_data_reset) != 0)
        tk_log_error("erase mode: data partition not restored");
    tk_hdi_led(0x101, 0, 0, 0);
}

// Indexed by the tk_factory_mode value, so the order must match the enum, FACTORY (0) through
// ERASE (4).
void (*const mode_entries[])(void) = {
    tk_factory_enter_factory_mode, enter_qa_motor, enter_qa_ir, enter_qa_factory, enter_erase,
};

} // namespace

tk_factory_mode tk_factory_mode_pick(bool testok, bool (*exists)(const char *marker))
{
    // Without the mark the markers are ignored, so an unverified device always enters factory
    // mode.
    if (!testok)
        return TK_FACTORY_MODE_FACTORY;
    for (auto &row : mode_rows)
        if (exists(row.marker))
            return row.mode;
    return TK_FACTORY_MODE_FACTORY;
}

void tk_factory_enter_factory_mode(void)
{
    tk_log_error("=======enterFactoryMode !!========\n");
    start_test_threads();
}

void tk_factory_mode_select(void)
{
    char runtime[64] = "";
    // Makes sure the stored runtime contains "120" before any mode starts; "get_runtime" checks
    // for that text.
    if (tk_api_syscfg_get_factory_runtime(runtime, sizeof runtime) != 0 || !strstr(runtime, "120"))
        tk_api_syscfg_set_factory_runtime("120");
    mode_entries[tk_factory_mode_pick(identity_testok(), marker_exists)]();
}

void tk_factory_main(void)
{
    tk_tbx_init();
    // Removes the audio file and the command socket path left by an earlier run before any thread
    // starts.
    tk_factory_path_command("rm -rf", TK_FACTORY_AUDIO_FILE);
    tk_factory_path_command("rm -rf", TK_FACTORY_SOCKET);
    tk_syslog_init();
    // Ignoring SIGUSR2 keeps that signal from ending the process.
    signal(SIGUSR2, SIG_IGN);

    tk_factory_system_init();
    tk_factory_stream_init();
    // The main encoder opens here, before mode selection, so the RTSP streams created later by the
    // network thread can read its handle.
    tk_factory_stream_start(0);
    tk_factory_aenc_start(0);
    tk_factory_mirror_reset();
    // Set after system init, whose last step starts the key task.
    tk_hdi_key_set_callback(tk_factory_keyCheck);
    tk_fs_monitor_init();

    tk_factory_mode_select();
    // The main thread never returns; the started threads do all the work.
    for (;;)
        tk_sleep_ms(10000);
}
