// Board start-up pieces: the lens-motor driver's registers on the sensor SPI bus
// (an empty write on this board) and the board reboot.
#include "tk_hdi_board.h"

#include "tk_log.h"
#include "tk_os.h"
#include "tk_syscall.h"

namespace {

// Created by the first tk_hdi_spi_init and held around each pass over the register table.
tk_handle spi_mutex;

// Writes nothing and answers 0, so the loop in tk_hdi_spi_init always completes.
int ms_int1_write(int reg, int value)
{
    (void)reg;
    (void)value;
    return 0;
}

} // namespace

extern "C" {
int tk_hdi_spi_init(void)
{
    // The mutex is made on the first call only; later calls reuse it.
    if (TK_HANDLE_BAD(spi_mutex) && tk_mutex_create(&spi_mutex) != TK_OK) {
        tk_log_error("!!!!!!!!!!!!! [%s,%d]  %s\n", __func__, __LINE__, "spi mutex");
        return -1;
    }
    static const int regs[][2] = {{11, 58376}, {32, 7681}, {34, 1},  {35, 55512}, {36, 0},  {37, 936},
                                  {39, 2},     {40, 55512}, {41, 0}, {42, 1405},  {33, 135}};
    tk_mutex_lock(spi_mutex, -1);
    // Writes run in table order under the lock. The first failure unlocks and answers -1.
    for (auto &r : regs)
        if (ms_int1_write(r[0], r[1]) != 0) {
            tk_mutex_unlock(spi_mutex);
            tk_log_error("!!!!!!!!!!!!! [%s,%d]  %s\n", __func__, __LINE__, "MS_Int1 write");
            return -1;
        }
    tk_mutex_unlock(spi_mutex);
    return 0;
}

int tk_hdi_bsp_sys_reboot(const char *caller, int line)
{
    tk_log_error("!!!!! tk_hdi_bsp_sys_reboot from {%s_%d}\n", caller ? caller : "", line);
    // Waits for the command to finish. A nonzero answer is logged and returned.
    int ret = tk_syscall(TK_SYSCALL_MODE_WAIT, "busybox reboot -f", 0);
    if (ret != 0)
        tk_log_error("ret:%d", ret);
    return ret;
}

} // extern "C"
