#include "tk_jco_status.h"

#include "tk_log.h"

#include <atomic>

// Written by the LAN and RTSP threads, read by the alarm tick: one word.
static std::atomic<int> s_jco_connect_status{0};

int tk_get_jco_connect_status(void)
{
    int status = s_jco_connect_status.load(std::memory_order_relaxed);
    tk_log_debug("===>>>[%s_L%d] s_jco_connect_status=[%d]\n", __func__, __LINE__, status);
    return status;
}

void tk_set_jco_connect_status(int status)
{
    s_jco_connect_status.store(status, std::memory_order_relaxed);
}
