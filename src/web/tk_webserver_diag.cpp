// The diagnosis session of the action "netInfo/diagnosisNet" and the task
// "net_task" that starts one ping at a time (tk_webserver_ping.h).
#include "tk_log.h"
#include "tk_os.h"
#include "tk_webserver.h"
#include "tk_webserver_action.h"
#include "tk_webserver_ping.h"
#include "webs.h"

#include <chrono>
#include <cjson/cJSON.h>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// PING makes net_task stop the running ping and start the kept request; EXIT_PING only wakes the
// task out of its queue wait.
enum { NET_MSG_PING = 2, NET_MSG_EXIT_PING = 3 };

struct net_msg {
    int32_t type;
    int32_t count;
    int32_t reserved[2];
};
// One message must fill exactly one queue slot, because tk_queue_send and tk_queue_receive move
// TK_QUEUE_MSG_SIZE bytes through a net_msg.
static_assert(sizeof(net_msg) == TK_QUEUE_MSG_SIZE, "one queue message");

#define DIAG_SESSION_MAX 32
#define DIAG_TEXT_MAX 1024
#define NET_QUEUE_WAIT_MS 2000

// Guarded by ping_mutex.
struct diag_state {
    // The last uniqueNum the browser sent; a different number starts a new diagnosis, and the same
    // one is just a poll.
    char session[DIAG_SESSION_MAX + 1] = "";
    // Only the latest line is kept: each _ping_out overwrites it, so a poll sees the newest
    // output, not a backlog.
    char text[DIAG_TEXT_MAX] = "";
    uint8_t new_data = 0;
    uint8_t end = 1; // nothing runs before the first session: answer at once
    // Raised for each new session; output tagged with an older number is dropped by _ping_out.
    unsigned generation = 0;
    // The kept request, taken by "net_task" when it starts the ping.
    char target[PING_TARGET_MAX + 1] = "";
    ping_out_fn callback = nullptr;
    // The generation the kept target belongs to, handed to the ping job so its output is matched
    // against generation.
    unsigned target_generation = 0;
};

std::mutex ping_mutex;
std::condition_variable ping_changed;
diag_state diag;

tk_handle net_queue = 0;
long net_task_id = -1;

// Clears the session's text and flags and gives it a new generation.
unsigned diag_new_session(void)
{
    // Under the lock, so a late line of the old session cannot land between the reset and the new
    // generation.
    std::lock_guard<std::mutex> lock(ping_mutex);
    diag.text[0] = '\0';
    diag.new_data = 0;
    diag.end = 0;
    return ++diag.generation;
}

// The session ends with one line of its own (bad address, no queue room).
void diag_end_with(unsigned session, const char *line)
{
    // Both calls go through _ping_out's generation check: if a newer session took over, this line
    // and its end are dropped.
    _ping_out(session, line);
    _ping_out(session, nullptr);
}

void diag_start(const char *ip)
{
    char target[PING_TARGET_MAX + 1];
    unsigned session = diag_new_session();
    if (!ping_target_check(ip, target)) {
        tk_log_error("ip refused");
        diag_end_with(session, "ping: bad address;");
        return;
    }
    tk_log_info("ip:%s", target);
    // The ping's output goes to _ping_out with this session's number; 0 back means the message did
    // not fit in the queue.
    if (!net_diag_start(target, 5, _ping_out, session))
        diag_end_with(session, "ping: busy;");
}

void diag_reply(webs *wp)
{
    std::unique_lock<std::mutex> lock(ping_mutex);
    // Returns early on a new line or the end, and otherwise after WEBSERVER_DIAG_WAIT_MS with end
    // 0 and the text it already had; the predicate also catches a change made before the wait
    // began.
    ping_changed.wait_for(lock, std::chrono::milliseconds(WEBSERVER_DIAG_WAIT_MS),
                          [] { return diag.new_data || diag.end; });
    cJSON *reply = cJSON_CreateObject();
    cJSON_AddNumberToObject(reply, "end", diag.end);
    cJSON_AddStringToObject(reply, "rsp", diag.text);
    // Cleared under the lock, so the next poll waits for a fresh line instead of returning at once
    // with the same one.
    diag.new_data = 0;
    // The lock is dropped before the reply is printed and written, so a slow client does not hold
    // up _ping_out.
    lock.unlock();
    char *text = cJSON_Print(reply);
    cJSON_Delete(reply);
    webWriteJson(wp, text);
    cJSON_free(text);
}

// Stops the running ping (if any) and starts the kept request.
void net_ping_restart(ping_job *&job)
{
    if (job) {
        // The old job is stopped first, so at most one ping runs at a time.
        ping_job_stop(job);
        job = nullptr;
    }
    char target[PING_TARGET_MAX + 1];
    ping_out_fn callback;
    unsigned session;
    {
        std::lock_guard<std::mutex> lock(ping_mutex);
        // Copied under the lock so the job starts without holding ping_mutex, which _ping_out
        // takes.
        memcpy(target, diag.target, sizeof target);
        callback = diag.callback;
        session = diag.target_generation;
    }
    if (!target[0] || !callback)
        return;
    job = ping_job_start(target, callback, session);
    if (!job)
        diag_end_with(session, "ping: cannot start;");
}

void net_task(void *)
{
    ping_job *job = nullptr;
    while (!tk_task_stop_requested()) {
        net_msg msg;
        // The timeout lets the loop check for a stop request at least every NET_QUEUE_WAIT_MS,
        // even with no messages.
        if (tk_queue_receive(net_queue, &msg, NET_QUEUE_WAIT_MS) != TK_OK)
            continue;
        tk_log_info("tk_queue_receive msg");
        if (msg.type == NET_MSG_PING)
            net_ping_restart(job);
        else if (msg.type == NET_MSG_EXIT_PING)
            tk_log_info("exit ping");
    }
    if (job)
        ping_job_stop(job);
}

} // namespace

void netConfigDiag(webs *wp)
{
    tk_log_info("set param");
    // Without uniqueNum nothing is started; the request only polls.
    const char *num = webserver_form_var(wp, "uniqueNum");
    if (num) {
        char session[DIAG_SESSION_MAX + 1];
        // Cut to DIAG_SESSION_MAX bytes, so two longer numbers that share that prefix count as the
        // same session.
        webserver_copy_text(session, sizeof session, num);
        tk_log_info("seqNum:%s", session);
        bool is_new;
        {
            std::lock_guard<std::mutex> lock(ping_mutex);
            // Only a new number reads "ip"; repeated polls of a running session never restart its
            // ping.
            is_new = strcmp(session, diag.session) != 0;
            if (is_new)
                memcpy(diag.session, session, sizeof session);
        }
        const char *ip = is_new ? webserver_form_var(wp, "ip") : nullptr;
        if (is_new)
            tk_log_info("new session");
        // A new number without "ip" is recorded but starts nothing, and the reply shows the state
        // left from before.
        if (ip)
            diag_start(ip);
    }
    diag_reply(wp);
}

void _ping_out(unsigned session, const char *text)
{
    std::lock_guard<std::mutex> lock(ping_mutex);
    if (session != diag.generation)
        return; // a ping of a replaced session
    if (text) {
        // snprintf cuts a longer line to DIAG_TEXT_MAX - 1 bytes.
        snprintf(diag.text, sizeof diag.text, "%s", text);
        diag.new_data = 1;
    } else {
        diag.end = 1;
    }
    // Wakes every waiting diag_reply, not just one.
    ping_changed.notify_all();
}

int net_diag_start(const char *target, int count, ping_out_fn callback, unsigned session)
{
    tk_log_info("called");
    {
        std::lock_guard<std::mutex> lock(ping_mutex);
        // The callback is kept even when target is null; that call queues nothing and returns 1.
        diag.callback = callback;
        if (!target)
            return 1;
        snprintf(diag.target, sizeof diag.target, "%s", target);
        diag.target_generation = session;
    }
    net_msg msg = {NET_MSG_PING, count, {0, 0}};
    // The send does not wait: a full queue (4 messages) gives 0 at once. The kept target is
    // already replaced, so a PING still queued will start this newest request.
    return tk_queue_send(net_queue, &msg, 0) == TK_OK ? 1 : 0;
}

int net_task_start(void)
{
    if (tk_queue_create(&net_queue, "NTQ", 4) != TK_OK ||
        tk_task_create(&net_task_id, "net_task", net_task, nullptr, 0, 0, 64) != TK_OK) {
        tk_log_error("net Task START FAIL.............\n\r");
        return TK_ERR_FAIL;
    }
    tk_log_info("net Task PROCESS STARTED ...........\n");
    return TK_OK;
}

void net_task_stop(void)
{
    // -1 means no task was started or it was already stopped.
    if (net_task_id < 0)
        return;
    tk_task_cancel(net_task_id);
    net_msg wake = {NET_MSG_EXIT_PING, 0, {0, 0}}; // ends the queue wait at once
    tk_queue_send(net_queue, &wake, 0);
    tk_task_destroy(net_task_id);
    net_task_id = -1;
}
