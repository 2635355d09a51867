// Status LEDs: tk_hdi_led stores a pattern (colour, blink, period, duration) and
// the LED task plays it, one tick a period. A tick and a new pattern each read
// the pattern and write the pins under one lock: a tick of the old pattern
// writing its pins after the new pattern's would leave them lit, with nothing
// left to put them right once the new pattern does not blink. The words are
// atomics so that tk_hdi_led_get reads them without the lock.
#include "tk_hdi_board.h"

#include "tk_log.h"
#include "tk_os.h"

#include <atomic>
#include <mutex>

namespace {

std::atomic<uint8_t> led_enable{0}, led_colour{0};
std::atomic<uint32_t> led_duration{0}, led_period{0}, led_tick{0};
std::atomic<int> led_blink{0};
std::mutex led_create_mutex;
std::mutex led_mutex; // the pattern and the pins, between a tick and a new pattern
long led_task_id = -1;

void set_pins(unsigned colour)
{
    if (colour == 0) {
        tk_hdi_gpio_write(TK_HDI_GPIO_LED_B2, 0);
        tk_hdi_gpio_write(TK_HDI_GPIO_LED_B0, 0);
    }
    tk_hdi_gpio_write(TK_HDI_GPIO_LED_B2, (colour >> 2) & 1);
    tk_hdi_gpio_write(TK_HDI_GPIO_LED_B0, colour & 1);
}

// Blinking shows the lowest colour bit on odd ticks and, when two are set, the
// highest on even ticks (dark otherwise).
void blink_step(unsigned colour, uint32_t tick)
{
    int first = -1, second = -1;
    for (int bit = 0; bit <= 2; bit++)
        if (colour & (1u << bit)) {
            if (first < 0)
                first = bit;
            else
                second = bit;
        }
    if (first < 0)
        return;
    if (tick & 1)
        set_pins(1u << first);
    else
        set_pins(second >= 0 ? 1u << second : 0);
}

void led_proc(void *)
{
    while (!tk_task_stop_requested()) {
        uint32_t period;
        {
            std::lock_guard<std::mutex> lock(led_mutex);
            period = led_period.load();
            if (period == 0)
                period = 500;
            if (led_enable.load()) {
                uint32_t tick = led_tick.load();
                if (led_blink.load())
                    blink_step(led_colour.load(), tick);
                uint32_t duration = led_duration.load();
                if (duration && duration / period < tick) {
                    set_pins(0);
                    led_enable = 0;
                }
                led_tick = tick + 1;
            } else {
                led_tick = 0;
            }
        }
        tk_sleep_ms(period);
    }
}

} // namespace

extern "C" int tk_hdi_led(uint32_t word, uint32_t duration, int blink, uint32_t period)
{
    {
        std::lock_guard<std::mutex> lock(led_create_mutex);
        if (led_task_id < 0) {
            int r = tk_task_create(&led_task_id, "tk_hdi_led", led_proc, nullptr, 0, 0x20000, 64);
            if (r != TK_OK) {
                led_task_id = -1;
                tk_log_error("!!!!!!!tk_task_create led failed \n");
                return r;
            }
        }
    }
    std::lock_guard<std::mutex> lock(led_mutex);
    set_pins(0);
    led_blink = blink;
    led_period = period;
    led_colour = (uint8_t)(word >> 8);
    led_enable = (uint8_t)(word & 0xff);
    led_duration = duration;
    set_pins(led_enable.load() == 1 ? led_colour.load() : 0);
    led_tick = 0;
    return 0;
}

extern "C" void tk_hdi_led_get(uint32_t *word, uint32_t *duration, int *blink, uint32_t *period)
{
    if (word)
        *word = led_enable.load() | (uint32_t)led_colour.load() << 8;
    if (duration)
        *duration = led_duration.load();
    if (blink)
        *blink = led_blink.load();
    if (period)
        *period = led_period.load();
}
