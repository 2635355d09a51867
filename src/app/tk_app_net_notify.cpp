// What the network task tells others: the network-status callbacks of the five
// slots, and the services of later modules (search-reply flags, the cloud report,
// the WS-Discovery network change) with their defaults until those register.
#include "tk_app_net_internal.h"

#include "tk_log.h"
#include "tk_os.h"

#include <atomic>

namespace {

tk_app_net_status_cb slots[TK_APP_NET_CALLBACKS]; // under tk_app_net_mutex

std::atomic<tk_app_net_reply_flag_fn> onvif_reply_fn{nullptr};
std::atomic<tk_app_net_reply_flag_fn> lan_reply_fn{nullptr};
std::atomic<tk_app_net_report_fn> report_fn{nullptr};
std::atomic<tk_app_net_notice_fn> onvif_change_fn{nullptr};

// A service that is not registered: said once, at information level.
void absent_once(std::atomic<bool> &said, const char *service)
{
    if (!said.exchange(true))
        tk_log_info("%s: not in this build", service);
}

void reply_flag(std::atomic<tk_app_net_reply_flag_fn> &fn, std::atomic<bool> &said, const char *name, int open)
{
    if (tk_app_net_reply_flag_fn f = fn.load())
        f(open);
    else
        absent_once(said, name);
}

} // namespace

// A module that registers after the address notice went out (the LAN search
// starts only after the start-up's wait, a late lease may come just before) hears
// of the address at once: the notice is not repeated for it otherwise. One that
// registers while the notice runs may hear it twice, which a status callback
// takes as it is.
int tk_app_stream_cb_register(tk_app_net_status_cb cb)
{
    {
        std::lock_guard<std::mutex> guard(tk_app_net_mutex);
        tk_app_net_status_cb *free_slot = nullptr;
        for (auto &slot : slots) {
            if (!slot) {
                free_slot = &slot;
                break;
            }
        }
        if (!free_slot)
            return TK_ERR_FAIL;
        *free_slot = cb;
    }
    if (cb && app_net_info.connected) {
        int value = TK_APP_NET_ADDRESS;
        cb(&value);
    }
    return 0;
}

void tk_net_app_notify_fun_handle(int status)
{
    tk_log_info("tk_net_app_notify_fun_handle enter status: %d", status);
    // The callbacks run outside the mutex, so one may register another or search.
    tk_app_net_status_cb copy[TK_APP_NET_CALLBACKS];
    {
        std::lock_guard<std::mutex> guard(tk_app_net_mutex);
        for (int i = 0; i < TK_APP_NET_CALLBACKS; i++)
            copy[i] = slots[i];
    }
    for (tk_app_net_status_cb cb : copy) {
        if (cb) {
            int value = status; // each callback gets its own copy to look at
            cb(&value);
        }
    }
    if (status == TK_APP_NET_ADDRESS)
        tk_app_net_report(5, app_net_info.net_type); // "NetworkType"
}

void tk_app_net_reply_flags_set(int open)
{
    static std::atomic<bool> onvif_said{false}, lan_said{false};
    reply_flag(onvif_reply_fn, onvif_said, "WS-Discovery search replies", open);
    reply_flag(lan_reply_fn, lan_said, "LAN search replies", open);
}

void tk_app_net_report(int property, int value)
{
    static std::atomic<bool> said{false};
    if (tk_app_net_report_fn f = report_fn.load())
        f(property, value);
    else
        absent_once(said, "cloud report NetworkType");
}

void tk_app_net_onvif_netchange(void)
{
    static std::atomic<bool> said{false};
    if (tk_app_net_notice_fn f = onvif_change_fn.load())
        f();
    else
        absent_once(said, "WS-Discovery network change");
}

void tk_app_net_register_reply_flags(tk_app_net_reply_flag_fn onvif, tk_app_net_reply_flag_fn lan)
{
    onvif_reply_fn = onvif;
    lan_reply_fn = lan;
}

void tk_app_net_register_report(tk_app_net_report_fn fn)
{
    report_fn = fn;
}

void tk_app_net_register_onvif_netchange(tk_app_net_notice_fn fn)
{
    onvif_change_fn = fn;
}
