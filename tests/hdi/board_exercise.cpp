// Runs every board I/O operation once, then reboots the board: a real process
// for tests that watch what it touches.
#include "tk_hdi_board.h"

#include "tk_log.h"
#include "tk_os.h"
#include "tk_root.h"

#include <cstdio>

int main()
{
    if (tk_root_enter("board_exercise") != 0)
        return 2;
    tk_tbx_init();
    tk_task_table_init();
    if (tk_hdi_gpio_init() != 0)
        return 3;
    tk_hdi_led(0x101, 300, 0, 100);
    tk_hdi_ircut_switch(0, 0);
    tk_hdi_ircut_switch(0, 1);
    tk_hdi_irled_set_level(60);
    tk_hdi_irled_set(1);
    tk_hdi_white_led_set_level(0, 40);
    tk_hdi_white_led_set_level(0, 0);
    tk_hdi_spi_init();
    printf("key released %d\n", tk_hdi_reset_key_released());
    tk_sleep_ms(500);
    printf("rebooting\n");
    fflush(stdout);
    return tk_hdi_bsp_sys_reboot(__func__, __LINE__) == 0 ? 0 : 4;
}
