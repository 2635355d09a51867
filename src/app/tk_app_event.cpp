// Session events: the cloud client's become messages of the main and live
// windows, a viewer's close stops the services its session held.
#include "tk_app_dispatch.h"

#include "tk_api_client.h"
#include "tk_app_msg.h"
#include "tk_log.h"
#include "tk_os.h"
#include "tk_smallwin.h"

namespace {

// A row turning one cloud client event into a message for one window; p1 is the message's first
// word.
struct iot_event_rule {
    int event;
    uint16_t window;
    uint32_t code;
    tk_smallwin_word p1;
};

const iot_event_rule iot_events[] = {
    {TK_IOT_EVENT_CONNECTED, TK_WIN_MAIN, SMM_CLIENT_CONNECTED, 0},
    {TK_IOT_EVENT_UNBIND, TK_WIN_LIVE, SMM_LIVE_CLOSE, 0},
    {TK_IOT_EVENT_DISCONNECTED, TK_WIN_MAIN, SMM_CLIENT_DISCONNECTED, 0},
    {10, TK_WIN_MAIN, SMM_SYS_UPGRADING, 1}, // the cloud asked for the download
    {11, TK_WIN_MAIN, SMM_SYS_UPGRADING, 0},
    {12, TK_WIN_MAIN, SMM_SYS_UPGRADED, 0},
    {13, TK_WIN_MAIN, SMM_SYS_UPGRADE_OTHER, 0},
};

// Every row whose event matches is posted, not only the first, so one event may reach several
// windows. An event with no row is logged and goes nowhere.
void iot_event(int event)
{
    tk_log_info("---->>tk_app_event_handle: IOT_EVENT, event:%d", event);
    for (const iot_event_rule &r : iot_events)
        if (r.event == event)
            tk_smallwin_post(tk_smallwin_find(r.window), r.code, r.p1, 0, 0, 0);
}

// What a closing session's services are told, in this order. No window: logged only.
struct close_rule {
    // Nonzero when the session holds this row's service.
    int (*attached)(int session);
    uint16_t window;
    uint32_t code;
    const char *log;
};

// A session holding several services gets one message per service. The live and speaker rows both
// post to the live window, each with its own code.
const close_rule close_rules[] = {
    {tk_api_client_session_is_live, TK_WIN_LIVE, SMM_LIVE_CLOSE,
     "---->>tk_app_on_session_close send SMM_LIVE_STOP to live\n"},
    {tk_api_client_session_is_playback, TK_WIN_PLAYBACK, SMM_PLAYBACK_STOP,
     "---->>tk_app_on_session_close send msg to local_playback\n"},
    {tk_api_client_session_is_speaker, TK_WIN_LIVE, SMM_SPEAKER_CLOSE,
     "---->>tk_app_on_session_close send SMM_SPEAKER_STOP to live\n"},
    {tk_api_client_session_is_alarm, 0, 0, "---->>tk_app_on_session_close send msg to alarm\n"},
};

} // namespace

// Only an IoT event or a P2P removal leads to posts. SM events and unknown sources are just
// logged, and the result is TK_OK for every source.
int tk_app_event_handle(int source, int event, int handle)
{
    switch (source) {
    case TK_APP_EVENT_IOT:
        iot_event(event);
        break;
    case TK_APP_EVENT_P2P:
        tk_log_info("tk_app_event_handle: P2P_EVENT: event=[%d] handle=[%d]", event, handle);
        // Of the P2P events, only a removal closes the session; any other is just logged.
        if (event == TK_P2P_EVENT_REMOVED)
            tk_app_on_session_close(handle);
        break;
    case TK_APP_EVENT_SM:
        tk_log_info("---->>tk_app_event_handle: SM_EVENT");
        break;
    default:
        tk_log_info("---->>tk_app_event_handle: unknown event");
        break;
    }
    return TK_OK;
}

void tk_app_on_session_close(int handle)
{
    // -1 marks a handle with no session, the same value the dispatch refuses.
    if (handle == -1) {
        tk_log_info("---->>tk_app_on_session_close TK_INVALID_HANDLE\n");
        return;
    }
    // Zero or a negative count means no service to tell. The session is stopped with
    // TK_SERVICE_NONE and no window is posted.
    if (tk_api_client_session_services(handle) <= 0) {
        tk_log_info("---->>tk_app_on_session_close no service attached this session\n");
        tk_api_client_session_stop_service(handle, TK_SERVICE_NONE);
        return;
    }
    for (const close_rule &r : close_rules) {
        if (!r.attached(handle))
            continue;
        tk_log_info("%s", r.log);
        // The handle travels in p1 so the window can stop only this session's service.
        if (r.window)
            tk_smallwin_post(tk_smallwin_find(r.window), r.code, (tk_smallwin_word)(intptr_t)handle, 0, 0, 0);
    }
}
