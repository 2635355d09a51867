// Board I/O: the reset key, the two status LEDs, the IR-cut filter motor and the
// infrared and white lights, through the board's sysfs files. All file access is
// synchronous and serialised by one mutex.
#pragma once

#include <cstdint>

extern "C" {

// Pins of the board, in the order they are opened.
enum {
    TK_HDI_GPIO_RESET_KEY = 66,
    TK_HDI_GPIO_LED_B2 = 61, // colour bit 2
    TK_HDI_GPIO_LED_B0 = 80, // colour bit 0
    TK_HDI_GPIO_IRCUT_A = 78,
    TK_HDI_GPIO_IRCUT_B = 79,
    TK_HDI_GPIO_SPARE = 36,
};

int tk_hdi_gpio_init(void);
// 1 when the pin reads "0" or nothing, 0 when it reads a nonzero number or fails.
int tk_hdi_gpio_read(int pin);
// Writes the value as text; failures are logged; answers 0.
int tk_hdi_gpio_write(int pin, int value);
int tk_hdi_reset_key_released(void);

// Key reports: key value 1, status 0 pressed, 1 released.
typedef void (*tk_hdi_key_cb)(int key_value, int key_status);
void tk_hdi_key_set_callback(tk_hdi_key_cb fn);
int tk_hdi_key_init(void);

// The debounce of the key task, one poll at a time: the status to report, or -1.
typedef struct {
    int last;
    int counter;
} tk_hdi_key_state;
int tk_hdi_key_poll(tk_hdi_key_state *s, int status);

// LED word: low byte enable, second byte colour (bit 0 GPIO 80, bit 2 GPIO 61).
// Duration in ms (0: no limit), period in ms (0: 500).
int tk_hdi_led(uint32_t word, uint32_t duration, int blink, uint32_t period);
// The pattern the LED task plays now, as tk_hdi_led takes it (enable reads 0 once a
// duration ran out). Any pointer may be NULL.
void tk_hdi_led_get(uint32_t *word, uint32_t *duration, int *blink, uint32_t *period);

// State 1 moves the filter to its day position, 0 to night.
int tk_hdi_ircut_switch(int ignored, int state);
int tk_hdi_irled_set_level(int level);
int tk_hdi_irled_level_set(int ignored, int level);
int tk_hdi_irled_set(int off);
int tk_hdi_irled_switch(int ignored, int off);
int tk_hdi_white_led_set_level(int ignored, int level);
// kind 1: infrared light, any other: white light; *state = 1 when it is off.
int tk_hdi_photosensitive_get(int kind, int *state);

int tk_hdi_spi_init(void);
// "busybox reboot -f" through the system-command service, without a time-out.
int tk_hdi_bsp_sys_reboot(const char *caller, int line);

} // extern "C"
