#include "tk_rtsp_send_rate.h"

#include "tk_log.h"

#include <atomic>
#include <cmath>

namespace {

const double kMaxRate = 2.0;
// Written by the event loop, read by every source; a plain word is not enough
// between threads.
std::atomic<double> g_send_rate{1.0};

} // namespace

double tk_rtsp_send_rate(void)
{
    return g_send_rate.load(std::memory_order_relaxed);
}

void tk_rtsp_set_send_rate(double rate)
{
    if (!(rate > 0))
        return; // durations are divided by it
    if (rate > kMaxRate) {
        g_send_rate.store(kMaxRate, std::memory_order_relaxed);
        return;
    }
    double old = g_send_rate.load(std::memory_order_relaxed);
    if (std::fabs(rate - old) > 1e-6) {
        g_send_rate.store(rate, std::memory_order_relaxed);
        tk_log_error("set_send_rate=%f\n", rate);
    }
}

double tk_rtsp_send_rate_for_backlog(int packets_left)
{
    if (packets_left <= 4)
        return 1.0;
    if (packets_left < 15)
        return 1.1;
    double rate = 1.1 + 0.1 * (packets_left / 15);
    return rate > kMaxRate ? kMaxRate : rate;
}
