// The manager's life cycle: start-up, the two callbacks, the state queries and
// the task "net task", which configures eth0 once and then watches its running
// flag every 2 s, configuring it again at every link-up and telling the link
// callback each change (a configuration's own down and up of eth0 is none).
// Callbacks are called with no lock held (their pointers are read under the
// callback mutex), so a callback may register callbacks or query the manager.
#include "tov_net_internal.h"
#include "tk_log.h"

namespace {

std::mutex init_lock; // tov_NET_init, once at a time

void link_report(tov_net_watch *watch, long value)
{
    tov_net_link_cb cb;
    {
        std::lock_guard<std::mutex> lock(tov_net().cb_mutex);
        cb = tov_net().link_cb;
    }
    if (watch->reported == value || !cb)
        return;
    long state = value;
    cb(&state, value);
    watch->reported = value;
}

int init_failed(void)
{
    tov_net().enabled = false;
    tk_log_error("\nNET init failed!\n");
    return TK_ERR_FAIL;
}

} // namespace

tov_net_state &tov_net(void)
{
    // Never destroyed: the task may run until the process ends.
    static tov_net_state *state = new tov_net_state;
    return *state;
}

int tov_NET_init(int wifi, int enable)
{
    tk_log_info("tov_NET_init ...........\n");
    tov_net_state &st = tov_net(); // its mutexes exist with it
    std::lock_guard<std::mutex> lock(init_lock);
    st.wifi = wifi != 0;
    tov_net_dhcp_stop();
    if (!enable)
        return 0;
    if (st.task >= 0)
        return 0; // started before: one task watches the link
    tov_net_run("ifconfig eth0 down");
    tov_net_runf("ifconfig eth0 mtu %d up", TOV_NET_MTU);
    st.enabled = true;
    tk_handle queue = 0;
    if (tk_queue_create(&queue, "NTQ", 4) != 0)
        return init_failed();
    st.queue = queue;
    long task = -1;
    if (tk_task_create(&task, "net task", tov_net_task, nullptr, 0, 128 * 1024, 64) != 0) {
        tk_log_error("net Task START FAIL.............\n\r");
        return init_failed();
    }
    st.task = task;
    tk_log_info("net Task PROCESS STARTED ...........\n");
    return 0;
}

tov_net_link_cb tov_net_set_link_down_cb(tov_net_link_cb cb)
{
    std::lock_guard<std::mutex> lock(tov_net().cb_mutex);
    tov_net_link_cb previous = tov_net().link_cb;
    tov_net().link_cb = cb;
    return previous;
}

tov_net_config_cb tov_net_set_config_cb(tov_net_config_cb cb)
{
    std::lock_guard<std::mutex> lock(tov_net().cb_mutex);
    tov_net_config_cb previous = tov_net().config_cb;
    tov_net().config_cb = cb;
    return previous;
}

void tov_net_config_notify(long change)
{
    tov_net_config_cb cb;
    {
        std::lock_guard<std::mutex> lock(tov_net().cb_mutex);
        cb = tov_net().config_cb;
    }
    if (cb)
        cb(&change);
}

int tov_net_get_state(int index, long *value)
{
    if (!value || index < TOV_NET_STATE_LINK || index > TOV_NET_STATE_QUEUE)
        return TK_ERR_FAIL;
    *value = index == TOV_NET_STATE_LINK ? tov_net().link.load() : (long)tov_net().queue.load();
    return 0;
}

int tov_net_is_configured(void)
{
    return tov_net().configured ? 1 : 0;
}

bool tov_net_settling(int applying, uint64_t since_applied_ms, bool running)
{
    return applying > 0 || (!running && since_applied_ms < TOV_NET_SETTLE_MS);
}

void tov_net_watch_pass(tov_net_watch *watch, int query_rc, int running, uint64_t now_ms)
{
    tov_net_state &st = tov_net();
    // A configuration takes eth0 down and up again: not the cable's doing, and
    // no reason to configure it once more.
    int applying = st.applying; // read first: a configuration's end is stamped before it counts down
    uint64_t applied = st.applied_ms;
    if (tov_net_settling(applying, now_ms > applied ? now_ms - applied : 0, query_rc == 0 && running))
        return;
    if (query_rc != 0) {
        // A query can fail for a moment; only a run of failures means the link is gone.
        if (++watch->failures > TOV_NET_LINK_FAILURES) {
            st.link = 0;
            link_report(watch, 0);
        }
        return;
    }
    if (running) {
        if (st.link == 0) {
            tov_net_eth0_configure();
            watch->failures = 0;
        }
        st.link = 1;
        link_report(watch, 1);
        return;
    }
    if (st.link == 1)
        tk_log_info("the dev %s link down.", TOV_NET_ETH);
    st.link = 0;
    link_report(watch, 0);
}

void tov_net_task(void *arg)
{
    (void)arg;
    tov_net_state &st = tov_net();
    tov_net_eth0_configure();
    tov_net_watch watch;
    while (!tk_task_stop_requested()) {
        if (st.enabled) {
            int running = 0;
            int rc = tov_net_is_running(TOV_NET_ETH, &running);
            tov_net_watch_pass(&watch, rc, running, tk_monotonic_ms());
        }
        // The wait paces the watch; a message only wakes it early.
        char msg[TK_QUEUE_MSG_SIZE];
        int rc = tk_queue_receive(st.queue, msg, TOV_NET_TASK_WAIT_MS);
        if (rc == 0)
            tk_log_info("tk_queue_receive msg");
        else if (rc != TK_ERR_TIMEOUT)
            tk_sleep_ms(TOV_NET_TASK_WAIT_MS);
    }
}
