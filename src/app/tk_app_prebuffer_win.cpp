// The pre-buffer window (2560): the pre-event stream of one session at a time.
// The pre-event buffer (opened by the stream set-up) sends through the client
// layer's pre-event sender to the session that started it, its owner.
//
// Only the owner stops its stream: a stop from another session is refused, so it
// can neither cut the owner's stream nor leave the owner's service behind. The
// power-off close (p1 0) and the window's destroy stop it for the owner. An owner
// whose viewer went away without a stop no longer holds its session; the next
// start releases that stream instead of refusing every later viewer.
//
// The started flag and the owner are written on "sm" only; the owner is atomic so
// that other threads may read it.
#include "tk_app_service_win.h"

#include "session_manager.h"
#include "tk_api_client.h"
#include "tk_api_prebuffer.h"
#include "tk_app_dispatch.h"
#include "tk_app_msg.h"
#include "tk_app_win_table.h"
#include "tk_log.h"
#include "tk_os.h"

#include <atomic>

namespace {

const int kPrebufferService = 5;

bool started = false;
std::atomic<int> owner{-1};
intptr_t owner_sub = -1; // the transport's handle the owner had at its start

void *ctx_of(int session)
{
    return (void *)(intptr_t)session;
}

intptr_t sub_of(int session)
{
    tk_cloud::session *s = tk_cloud::session_manager::get_instance()->find_session(session);
    return s ? s->sub_handle.load() : -1;
}

// The owner's viewer left without a stop: its session was freed (or bound anew).
bool owner_gone()
{
    intptr_t sub = sub_of(owner);
    return sub == -1 || sub != owner_sub;
}

// Stops the buffer's sending and the owner's service; the flag is cleared.
void stop_stream(tk_prebuffer *buffer)
{
    int session = owner;
    tk_log_info("-->tk_app_prebuffer_stop api start ");
    tk_api_prebuffer_stop(buffer);
    tk_log_info("-->tk_app_prebuffer_stop api end ");
    tk_api_prebuffer_set_callback(buffer, nullptr, ctx_of(session));
    tk_api_client_session_stop_service(session, kPrebufferService);
    started = false;
    owner = -1;
    owner_sub = -1;
    tk_log_info("-->tk_app_prebuffer_stop end ");
}

void on_start(tk_smallwin_window *, tk_smallwin_word p1, tk_smallwin_word p2, tk_smallwin_word)
{
    auto *block = reinterpret_cast<tk_app_msg_param *>(p2);
    if (!block) {
        tk_log_error("---->> tk_app_prebuffer_win_proc: start without parameters");
        return;
    }
    int sequence = block->body.sequence;
    tk_app_msg_param_free(block);
    tk_app_prebuffer_start(tk_app_win_int(p1), sequence);
}

void on_stop(tk_smallwin_window *, tk_smallwin_word p1, tk_smallwin_word, tk_smallwin_word)
{
    tk_app_prebuffer_stop(tk_app_win_int(p1));
}

// The close and destroy come from the power-off path with p1 0 (no session):
// they stop the stream for whoever owns it.
void on_close(tk_smallwin_window *, tk_smallwin_word p1, tk_smallwin_word, tk_smallwin_word)
{
    int session = tk_app_win_int(p1);
    tk_app_prebuffer_stop(session == 0 ? owner.load() : session);
}

const tk_app_win_case prebuffer_cases[] = {
    {SMM_CREATE, "SMM_CREATE", TK_WIN_LOG_NAME, nullptr},
    {SMM_TICK, "SMM_TICK", TK_WIN_LOG_NAME, nullptr},
    {SMM_PREBUFFER_START, "SMM_PREBUFFER_START", TK_WIN_LOG_NAME, on_start},
    {SMM_PREBUFFER_STOP, "SMM_PREBUFFER_STOP", TK_WIN_LOG_NAME, on_stop},
    {SMM_PREBUFFER_CLOSE, "SMM_PREBUFFER_CLOSE", TK_WIN_LOG_NAME, on_close},
    {SMM_PREBUFFER_DESTROY, "SMM_PREBUFFER_DESTROY", TK_WIN_LOG_NAME, on_close},
};

} // namespace

void tk_app_prebuffer_win_proc(tk_smallwin_window *win, uint32_t code, tk_smallwin_word p1, tk_smallwin_word p2,
                               tk_smallwin_word p3, tk_smallwin_word)
{
    tk_app_win_run("tk_app_prebuffer_win_proc", prebuffer_cases, sizeof prebuffer_cases / sizeof prebuffer_cases[0],
                   win, code, p1, p2, p3);
}

void tk_app_prebuffer_win_create(void)
{
    tk_log_info("---->> tk_app_prebuffer_win_create ENTER");
    tk_smallwin_create(0, TK_WIN_PREBUFFER, "tk_prebuffer_win", tk_app_prebuffer_win_proc);
    tk_log_info("---->> tk_app_prebuffer_win_create EXIT");
}

int tk_app_prebuffer_owner(void)
{
    return owner;
}

int tk_app_prebuffer_start(int session, int)
{
    tk_prebuffer *buffer = tk_api_prebuffer_get();
    if (started && buffer && owner_gone()) {
        tk_log_error("-->tk_app_prebuffer_start: session %d left without a stop, its stream is released", owner.load());
        stop_stream(buffer);
    }
    if (started) {
        tk_log_error("-->tk_app_prebuffer_start: in_started is 1");
        return TK_ERR_FAIL;
    }
    if (!buffer) {
        tk_log_error("-->tk_app_prebuffer_start: p_prebuffer_handle is NULL");
        return TK_ERR_FAIL;
    }
    int rc = tk_api_prebuffer_set_callback(buffer, tk_api_client_prebuffer_send_data, ctx_of(session));
    tk_log_info("-->tk_app_prebuffer_start api start ");
    if (rc == 0)
        rc = tk_api_prebuffer_start(buffer);
    if (rc != 0) {
        tk_log_error("prebuffer_start set callback error");
        tk_api_prebuffer_set_callback(buffer, nullptr, ctx_of(session));
        return TK_ERR_FAIL;
    }
    started = true;
    owner = session;
    owner_sub = sub_of(session);
    tk_log_info("-->tk_app_prebuffer_start api end ");
    tk_api_client_session_start_service(session, kPrebufferService, 0);
    return 0;
}

int tk_app_prebuffer_stop(int session)
{
    tk_prebuffer *buffer = tk_api_prebuffer_get();
    if (!buffer) {
        tk_log_error("-->tk_app_prebuffer_start: p_prebuffer_handle is NULL");
        return TK_ERR_FAIL;
    }
    if (!started) {
        tk_log_error("-->tk_app_prebuffer_stop in_started is 0");
        return TK_ERR_FAIL;
    }
    if (session != owner) {
        tk_log_error("-->tk_app_prebuffer_stop: session %d does not own the stream of session %d", session,
                     owner.load());
        return TK_ERR_FAIL;
    }
    stop_stream(buffer);
    return 0;
}
