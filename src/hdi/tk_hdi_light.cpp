// IR-cut filter pulses and the infrared and white lights on PWM channels 10 and
// 9: level x 500 as duty cycle, enable "1"; level 0 (or above 100) only disables.
#include "tk_hdi_board.h"
#include "tk_hdi_board_internal.h"

#include "tk_log.h"
#include "tk_os.h"
#include "tk_root.h"

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

// One PWM light: its sysfs files, the texts logged and the result given when one will not open,
// the descriptors (opened on first use and then kept), and off, which tk_hdi_photosensitive_get
// reads without the GPIO lock.
struct Light {
    const char *duty_path;
    const char *enable_path;
    const char *duty_error;
    const char *enable_error;
    int open_failure_result;
    int duty_fd = -1, enable_fd = -1;
    std::atomic<int> off{0};
};

// When a file will not open, the infrared light answers TK_ERR_FAIL while the white light below
// answers 0, so for the white light the failure shows only in the log.
Light ir_light = {"/sys/class/pwm/pwmchip0/pwm10/duty_cycle", "/sys/class/pwm/pwmchip0/pwm10/enable",
                  "!!!!!!!!!!!Can't open irled pwm_driver", "!!!!!!!!!!!Can't open irled pwm_enable_fd", TK_ERR_FAIL};
Light white_light = {"/sys/class/pwm/pwmchip0/pwm9/duty_cycle", "/sys/class/pwm/pwmchip0/pwm9/enable",
                     "!!!!!!!!!!!Can't open pwm_driver", "!!!!!!!!!!!Can't open pwm_enable_fd", 0};

const int kDutyPerLevel = 500;

// Opens any descriptor still missing while holding the GPIO lock; a failed open leaves it at -1,
// so the next call tries again.
int light_set(Light &l, int level, const char *op, int line)
{
    tk_hdi_gpio_lock();
    if (l.duty_fd < 0)
        l.duty_fd = open(tk_path(l.duty_path).c_str(), O_RDWR | O_CLOEXEC);
    if (l.duty_fd < 0) {
        tk_hdi_gpio_unlock();
        tk_log_error("%s", l.duty_error);
        return l.open_failure_result;
    }
    if (l.enable_fd < 0)
        l.enable_fd = open(tk_path(l.enable_path).c_str(), O_RDWR | O_CLOEXEC);
    if (l.enable_fd < 0) {
        tk_hdi_gpio_unlock();
        tk_log_error("%s", l.enable_error);
        return l.open_failure_result;
    }
    tk_log_info("[%s-%d] ###level = %d\n", op, line, level);
    // Only 1..100 lights the lamp, and the duty goes in before enable so it comes on at the new
    // level; any other level, 0 and negatives included, writes only enable "0" and keeps the old
    // duty.
    if (level >= 1 && level <= 100) {
        char duty[16];
        // Level 40 gives "20000", level 100 gives "50000".
        snprintf(duty, sizeof duty, "%d", level * kDutyPerLevel);
        tk_hdi_sysfs_write(l.duty_fd, duty);
        tk_hdi_sysfs_write(l.enable_fd, "1");
        l.off = 0;
    } else {
        tk_hdi_sysfs_write(l.enable_fd, "0");
        l.off = 1;
    }
    tk_hdi_gpio_unlock();
    return 0;
}

} // namespace

extern "C" {

// State 1 drives A high and B low, any other state A low and B high; 220 ms later the line that
// was driven high drops back to 0.
int tk_hdi_ircut_switch(int ignored, int state)
{
    // The motor turns while one line is high; the other is held low.
    int a = state == 1 ? TK_HDI_GPIO_IRCUT_A : TK_HDI_GPIO_IRCUT_B;
    tk_hdi_gpio_write(TK_HDI_GPIO_IRCUT_A, state == 1 ? 1 : 0);
    tk_sleep_ms(20);
    tk_hdi_gpio_write(TK_HDI_GPIO_IRCUT_B, state == 1 ? 0 : 1);
    tk_sleep_ms(200);
    tk_hdi_gpio_write(a, 0);
    return 0;
}

int tk_hdi_irled_set_level(int level)
{
    tk_log_info("irled set level %d", level);
    int r = light_set(ir_light, level, __func__, __LINE__);
    tk_log_info("end irled set level ");
    return r;
}

int tk_hdi_irled_level_set(int ignored, int level)
{
    return tk_hdi_irled_set_level(level);
}

// A nonzero off disables through level 0; zero turns the light on at the full level 100.
int tk_hdi_irled_set(int off)
{
    if (off) {
        tk_log_info("============close led============ TEST  {%s_%d}\n", __func__, __LINE__);
        return tk_hdi_irled_set_level(0);
    }
    tk_log_info("============open led============ TEST  {%s_%d}\n", __func__, __LINE__);
    return tk_hdi_irled_set_level(100);
}

int tk_hdi_irled_switch(int ignored, int off)
{
    return tk_hdi_irled_set(off);
}

int tk_hdi_white_led_set_level(int ignored, int level)
{
    return light_set(white_light, level, __func__, __LINE__);
}

// Kind 1 reads the infrared light, any other kind the white one; off stays 0 until a set with a
// level outside 1..100.
int tk_hdi_photosensitive_get(int kind, int *state)
{
    if (!state)
        return TK_ERR_PARAM;
    *state = kind == 1 ? ir_light.off.load() : white_light.off.load();
    return 0;
}

} // extern "C"
