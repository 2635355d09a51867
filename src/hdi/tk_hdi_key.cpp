// The reset key: a task polls it every 50 ms and reports presses (repeated every
// fifth poll while held) and releases (once) to the application's callback.
#include "tk_hdi_board.h"

#include "tk_log.h"
#include "tk_os.h"

#include <atomic>

namespace {

std::atomic<tk_hdi_key_cb> key_callback{nullptr};
long key_task_id = -1;

const int kPollMs = 50;

void key_proc(void *)
{
    tk_sleep_ms(2000);
    tk_log_info("#################### io_proc start....\n");
    tk_hdi_key_state s = {0, 0};
    while (!tk_task_stop_requested()) {
        int report = tk_hdi_key_poll(&s, tk_hdi_reset_key_released());
        tk_hdi_key_cb fn = key_callback.load();
        if (report >= 0 && fn)
            fn(1, report);
        tk_sleep_ms(kPollMs);
    }
}

} // namespace

extern "C" {

int tk_hdi_key_poll(tk_hdi_key_state *s, int status)
{
    if (status != s->last) {
        s->last = status;
        return -1;
    }
    if (status == 1) {
        if (s->counter > 5)
            return -1;
        s->counter = 10;
        return 1;
    }
    if (s->counter + 1 > 4) {
        s->counter = 0;
        return 0;
    }
    s->counter++;
    return -1;
}

void tk_hdi_key_set_callback(tk_hdi_key_cb fn)
{
    key_callback = fn;
}

int tk_hdi_key_init(void)
{
    int r = tk_task_create(&key_task_id, "key_task", key_proc, nullptr, 0, 0x20000, 64);
    if (r != TK_OK) {
        tk_log_error("tk_task_create key_task failed %d", r);
        return TK_ERR_FAIL;
    }
    return 0;
}

} // extern "C"
