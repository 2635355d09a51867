// The live window (512): a viewer's live start, stop, key-frame request and
// resolution change. A live viewer is fed by one media-bridge consumer, bound to
// its session for the live service, reading the main stream (resolution 4) or the
// sub stream (any other) and the audio stream.
//
// Runs on "sm" only; the resolution each session's live start asked for is
// therefore kept without a lock.
#include "tk_app_service_win.h"

#include "tk_api_client.h"
#include "tk_app_dispatch.h"
#include "tk_app_msg.h"
#include "tk_app_stream.h"
#include "tk_app_sysset.h"
#include "tk_app_win_table.h"
#include "tk_log.h"
#include "tk_os.h"
#include "tk_syscfg_keys.h"

namespace {

const int kAudioCodec = 105;  // the audio stream: G.711 A-law
const int kNoStreamKind = 2;  // no stream row has this kind: its handle is -1
const int kSessionListRoom = 30;

// The resolution of each session's running live start (0: none), by handle 1..12.
int live_resolution[TK_CLIENT_SESSION_MAX + 1];

void remember_resolution(int session, int resolution)
{
    if (session >= 1 && session <= TK_CLIENT_SESSION_MAX)
        live_resolution[session] = resolution;
}

int resolution_of(int session)
{
    return session >= 1 && session <= TK_CLIENT_SESSION_MAX ? live_resolution[session] : 0;
}

// The stream kind that feeds a resolution: main for 4, sub for the others.
int stream_kind_of(int resolution)
{
    return resolution == TK_RES_1080 ? TK_APP_KIND_MAIN : TK_APP_KIND_SUB;
}

void *ctx_of(int session)
{
    return (void *)(intptr_t)session;
}

// Stops, unbinds and destroys a session's live consumer.
void release_consumer(int session, esSndlist *list)
{
    tk_api_stream_bridge_stop_session(list);
    tk_api_bridge_unbind(session, TK_SERVICE_LIVE);
    tk_api_stream_bridge_destroy_session(list);
}

// A new consumer for the session, bound for the live service; null on failure.
esSndlist *new_consumer(int session)
{
    tk_stream_bridge *bridge = tk_api_get_bridge_handle();
    esSndlist *list = bridge ? tk_api_stream_bridge_creat_session(bridge, tk_api_client_live_send_data, ctx_of(session))
                             : nullptr;
    if (!list) {
        tk_log_error("---->> tk_app_live_start: no bridge session for session %d", session);
        return nullptr;
    }
    if (tk_api_bridge_bind(session, list, TK_SERVICE_LIVE) != 0) {
        tk_log_error("---->> tk_app_live_start: bind of session %d failed", session);
        tk_api_stream_bridge_destroy_session(list);
        return nullptr;
    }
    return list;
}

/* The window's cases */

void on_live_start(tk_smallwin_window *, tk_smallwin_word p1, tk_smallwin_word p2, tk_smallwin_word)
{
    auto *block = reinterpret_cast<tk_app_msg_param *>(p2);
    if (!block) {
        tk_log_error("---->> tk_app_live_win_proc: live start without parameters");
        return;
    }
    int sequence = block->body.live.sequence;
    int resolution = block->body.live.resolution;
    tk_app_msg_param_free(block);
    tk_app_live_start(tk_app_win_int(p1), sequence, resolution);
}

void on_live_stop(tk_smallwin_window *, tk_smallwin_word p1, tk_smallwin_word, tk_smallwin_word)
{
    tk_app_live_stop(tk_app_win_int(p1));
}

void on_request_iframe(tk_smallwin_window *, tk_smallwin_word p1, tk_smallwin_word, tk_smallwin_word)
{
    tk_app_live_request_iframe(tk_app_win_int(p1));
}

void on_set_resolution(tk_smallwin_window *, tk_smallwin_word p1, tk_smallwin_word p2, tk_smallwin_word)
{
    tk_app_live_set_resolution(tk_app_win_int(p1), tk_app_win_int(p2));
}

// Power-off: every live session is closed through this window's own queue.
void on_live_destroy(tk_smallwin_window *win, tk_smallwin_word, tk_smallwin_word, tk_smallwin_word)
{
    int handles[kSessionListRoom];
    int count = kSessionListRoom;
    if (tk_api_client_session_list(TK_SERVICE_LIVE, handles, &count) != 0)
        return;
    for (int i = 0; i < count; i++)
        tk_smallwin_post(win, SMM_LIVE_CLOSE, (tk_smallwin_word)(intptr_t)handles[i], 0, 0, 0);
}

void on_speaker_start(tk_smallwin_window *, tk_smallwin_word, tk_smallwin_word p2, tk_smallwin_word)
{
    if (auto *block = reinterpret_cast<tk_app_msg_param *>(p2))
        tk_app_msg_param_free(block);
}

const tk_app_win_case live_cases[] = {
    {SMM_CREATE, "SMM_CREATE", TK_WIN_LOG_NAME, nullptr},
    {SMM_TICK, "SMM_TICK", TK_WIN_LOG_NAME, nullptr},
    {SMM_LIVE_START, "SMM_LIVE_START", TK_WIN_LOG_NAME, on_live_start},
    {SMM_LIVE_STOP, "SMM_LIVE_STOP", TK_WIN_LOG_NAME, on_live_stop},
    {SMM_LIVE_REQUEST_IFRAME, "SMM_LIVE_REQUEST_IFRAME", TK_WIN_LOG_NAME, on_request_iframe},
    {SMM_LIVE_SET_RESOLUTION, "SMM_LIVE_SET_RESOLUTION", TK_WIN_LOG_NAME, on_set_resolution},
    {SMM_LIVE_CLOSE, "SMM_LIVE_CLOSE", TK_WIN_LOG_NAME, on_live_stop},
    {SMM_LIVE_DESTROY, "SMM_LIVE_DESTROY", TK_WIN_LOG_NAME, on_live_destroy},
    {SMM_SPEAKER_START, "SMM_SPEAKER_START", TK_WIN_LOG_NAME, on_speaker_start},
    {SMM_SPEAKER_STOP, "SMM_SPEAKER_STOP", TK_WIN_LOG_NAME, nullptr},
    {SMM_SPEAKER_CLOSE, "SMM_SPEAKER_CLOSE", TK_WIN_LOG_NAME, nullptr},
};

} // namespace

void tk_app_live_win_proc(tk_smallwin_window *win, uint32_t code, tk_smallwin_word p1, tk_smallwin_word p2,
                          tk_smallwin_word p3, tk_smallwin_word)
{
    tk_app_win_run("tk_app_live_win_proc", live_cases, sizeof live_cases / sizeof live_cases[0], win, code, p1, p2,
                   p3);
}

void tk_app_live_win_create(void)
{
    tk_log_info("---->> tk_app_live_win_create ENTER");
    tk_smallwin_create(0, TK_WIN_LIVE, "tk_live_win", tk_app_live_win_proc);
    tk_log_info("---->> tk_app_live_win_create EXIT");
}

int tk_app_live_start(int session, int sequence, int resolution)
{
    tk_log_info("---->> tk_app_live_start ENTER, resolution:%d", resolution);
    if (session == -1) {
        tk_log_error("---->> tk_app_live_start param error");
        return TK_ERR_PARAM;
    }
    if (esSndlist *old = tk_api_get_bridge(session, TK_SERVICE_LIVE)) {
        tk_log_info("---->> tk_app_live_start release p_bridge_session:%#lx", (unsigned long)(uintptr_t)old);
        release_consumer(session, old);
        remember_resolution(session, 0);
    }
    esSndlist *list = new_consumer(session);
    if (!list)
        return TK_ERR_FAIL;
    int kind = stream_kind_of(resolution);
    tk_app_vstream_acquire_iframe(tk_app_stream_handle_get(kind));
    if (tk_api_stream_bridge_start_session(list, sequence, tk_app_stream_id_by_kind(kind),
                                           tk_app_astream_id_by_codec(kAudioCodec)) != 0) {
        tk_log_error("---->> tk_app_live_start: start of session %d's stream failed", session);
        release_consumer(session, list);
        return TK_ERR_FAIL;
    }
    remember_resolution(session, resolution);
    tk_api_client_session_start_service(session, TK_SERVICE_LIVE, resolution);
    tk_app_number_report(TK_REPORT_VIDEO_QUALITY, resolution);
    if (tk_api_syscfg_get_sys_resolution() != resolution)
        tk_api_syscfg_set_sys_resolution(resolution);
    tk_log_info("---->> tk_app_live_start EXIT");
    return 0;
}

int tk_app_live_request_iframe(int session)
{
    if (session == -1) {
        tk_log_error("---->> tk_app_live_start param error");
        return TK_ERR_PARAM;
    }
    if (!tk_api_client_session_is_live(session)) {
        tk_log_error("---->> session  is not live status");
        return TK_ERR_FAIL;
    }
    int resolution = resolution_of(session);
    if (resolution != TK_RES_1080 && resolution != TK_RES_720 && resolution != TK_RES_480) {
        tk_log_error("---->> session resolution is error");
        return TK_ERR_FAIL;
    }
    tk_app_vstream_acquire_iframe(tk_app_stream_handle_get(stream_kind_of(resolution)));
    return 0;
}

int tk_app_live_set_resolution(int session, int resolution)
{
    return tk_app_live_start(session, 0, resolution);
}

int tk_app_live_stop(int session)
{
    if (session == -1) {
        tk_log_error("---->> tk_app_live_stop: param error");
        return TK_ERR_PARAM;
    }
    esSndlist *list = tk_api_get_bridge(session, TK_SERVICE_LIVE);
    if (!list) {
        tk_log_error("---->> tk_app_live_stop: p_session:%#x bind bridge session fail", (unsigned)session);
        return TK_ERR_FAIL;
    }
    release_consumer(session, list);
    remember_resolution(session, 0);
    tk_api_client_session_stop_service(session, TK_SERVICE_LIVE);
    if (tk_api_client_live_max_kind() == TK_RES_480 && !tk_api_client_get_service_capbility(session, TK_RES_480))
        tk_log_info("nothing to do");
    else // no stream row has this kind, so the encoder layer is asked with handle -1 and changes nothing
        tk_app_set_venc_handle_resolution(tk_app_stream_handle_get(kNoStreamKind), TK_RES_720);
    return 0;
}
