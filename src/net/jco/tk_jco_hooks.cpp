// What the service asks of the application, and what holds until it registers.
#include "tk_jco_internal.h"

#include "tk_log.h"
#include "tk_os.h"

#include <atomic>

namespace {

// Only the pointer is stored, so the registered struct must outlive every hook call. A later
// register replaces the whole table.
std::atomic<const tk_jco_hooks *> hooks{nullptr};
std::atomic<int> reply_flag{0};
std::atomic<tk_jco_search_reply_cb> search_cb{nullptr};

const tk_jco_hooks *get(void)
{
    // Each wrapper loads the table once, so a concurrent register gives that wrapper either the
    // old table or the new one, never parts of both.
    return hooks.load();
}

void absent(const char *what)
{
    tk_log_error("jco: %s: not registered", what);
}

} // namespace

void tk_jco_hooks_register(const tk_jco_hooks *h)
{
    hooks = h;
}

int tk_jco_net_type(void)
{
    const tk_jco_hooks *h = get();
    if (h && h->net_type)
        return h->net_type();
    absent("network type");
    // With no hook the type is 0: the address read then publishes no address, and the MAC lookup
    // fails.
    return 0;
}

int tk_jco_status_cb_register(void (*cb)(int *status))
{
    const tk_jco_hooks *h = get();
    if (h && h->status_cb_register)
        return h->status_cb_register(cb);
    absent("network-status callback");
    return TK_ERR_FAIL;
}

void tk_jco_upgrade_notify(int type)
{
    const tk_jco_hooks *h = get();
    if (h && h->upgrade_notify)
        h->upgrade_notify(type);
    else
        absent("upgrade notice");
}

int tk_jco_reboot(const char *caller, int line, int type)
{
    const tk_jco_hooks *h = get();
    if (h && h->reboot)
        return h->reboot(caller, line, type);
    absent("reboot");
    return TK_ERR_FAIL;
}

int tk_jco_data_reset(void)
{
    const tk_jco_hooks *h = get();
    if (h && h->data_reset)
        return h->data_reset();
    absent("data reset");
    return TK_ERR_FAIL;
}

int tk_jco_drop_caches(void)
{
    const tk_jco_hooks *h = get();
    if (h && h->drop_caches)
        return h->drop_caches();
    absent("drop caches");
    return TK_ERR_FAIL;
}

int tk_api_jco_set_search_reply_flag(int flag)
{
    // Any nonzero flag is stored as 1.
    reply_flag = flag ? 1 : 0;
    return 0;
}

int tk_api_jco_get_search_reply_flag(void)
{
    return reply_flag.load();
}

int tk_api_jco_set_search_reply_cb(tk_jco_search_reply_cb cb)
{
    // Read again at each recorder search, so a change applies from the next search on.
    search_cb = cb;
    return 0;
}

tk_jco_search_reply_cb tk_jco_search_cb_get(void)
{
    return search_cb.load();
}
