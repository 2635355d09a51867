// The engine's state and the request record, shared by its files.
//
// Threads: the event loop (webs_service_events, on the caller's thread) runs
// the door (accepts, heads, the per-address limits) and libmicrohttpd: every
// connection's reading and writing, the deadlines. What may wait (a handler, an upload block) runs as a job
// on one of the engine's workers while libmicrohttpd holds its connection
// suspended, so a request record belongs to one thread at a time: the loop, or
// the worker of its job (handed over under the job queue's lock). The engine's
// state (routes, actions, users, sessions) is touched by the handlers, which
// run one at a time under the handler lock (or by the caller's thread while the
// server is not running).
#pragma once

#include "webs.h"

// Connections one address may hold at once, in any phase (waiting for its head,
// its body or its answer): one more is closed as soon as it is accepted. A
// browser opens six to a host at most.
#define WEBS_CONNECTIONS_PER_ADDRESS 8
// Connections of all addresses at once; the descriptors are raised to fit.
#define WEBS_CONNECTIONS_MAX 1000
#define WEBS_HEAD_TIME_MS 2000  // the whole head must come within this of the connection
#define WEBS_BODY_TIME_MS 10000 // a body must come whole within this after the head
// The upload's body has 1 s more for every this many bytes of it that came.
#define WEBS_UPLOAD_FLOOR_RATE (64 * 1024)
// Requests of one address that wait for their bodies at once; one more is refused.
#define WEBS_BODY_READERS_PER_ADDRESS 4
// Threads that run the jobs: the handlers (one at a time under the handler
// lock) and the upload's blocks beside them.
#define WEBS_WORKERS 4

#include <cstdint>
#include <ctime>
#include <deque>
#include <map>
#include <microhttpd.h>
#include <string>
#include <utility>
#include <vector>

struct webs_conn;

// Where a request stands; the loop moves it on each time libmicrohttpd calls
// the access handler, a job moves it on while its connection is suspended.
enum webs_phase {
    WEBS_HEAD,      // head in, nothing decided yet
    WEBS_HEAD_JOB,  // a worker decides before the body is read (upload, too large)
    WEBS_BODY,      // the body comes (kept, or fed to the upload hook)
    WEBS_BLOCK_JOB, // a worker feeds the upload hook a block
    WEBS_ANSWER_JOB, // the whole request is in: a worker runs the routes
    WEBS_ANSWER,    // the reply is ready to go
    WEBS_SENT,      // handed to libmicrohttpd
};

struct webs {
    MHD_Connection *conn = nullptr;
    webs_conn *track = nullptr; // the connection's deadline record
    webs_phase phase = WEBS_HEAD;
    std::string method, target; // as sent: the target with its query
    std::string path, query;
    std::string remote; // "1.2.3.4"
    std::vector<std::pair<std::string, std::string>> in_headers;
    long long content_length = -1;
    // The body: kept up to WEBS_BODY_MAX, thrown away once answered (or too large).
    std::string body;
    bool body_too_large = false; // its Content-Length is over WEBS_BODY_MAX: refused unread
    bool body_reader = false;    // counted among its address's body readers
    bool upload = false;         // the upload route: its blocks go to the hook
    bool upload_started = false; // the start hook ran: the done hook will
    long long body_got = 0;      // bytes received
    int64_t body_start_ms = 0;   // when the head was in
    int64_t paused_ms = 0;       // time the connection spent suspended for jobs
    int64_t suspended_at_ms = 0; // when its job was posted
    std::string block; // an upload block on its way to the hook
    void *private_data = nullptr;
    // The reply.
    std::string username;
    std::string session_id; // the session this request uses, "" when none
    std::string set_cookie; // a Set-Cookie value to send with the reply
    std::vector<std::pair<std::string, std::string>> headers;
    std::deque<std::string> texts;           // form values handed out, valid for the request
    std::map<std::string, std::string> vars; // request variables
    bool replied = false;
    int status = 0;
    std::string reply_type, reply_body;
    int file_fd = -1; // a file to send as the reply's body
    long long file_size = 0;
    void (*after_reply)(void *) = nullptr;
    void *after_reply_arg = nullptr;
};

struct webs_route {
    std::string uri; // the path itself, or a prefix
    bool prefix = false;
    std::string handler;
    bool login = true;    // the route needs a logged-in session
    std::string redirect; // where a GET without one is sent; "" for 401
};

struct webs_action {
    webs_action_fn fn;
    webs_method_rule rule;
};

struct webs_user {
    std::string digest;
    std::string roles;
};

struct webs_session {
    std::map<std::string, std::string> vars;
    time_t last_use = 0;
};

struct webs_engine {
    std::string document_root, index = "index.html";
    std::vector<webs_route> routes;
    std::map<std::string, webs_handler_fn> handlers;
    std::map<std::string, webs_action> actions;
    std::map<std::string, webs_user> users;
    std::map<std::string, webs_session> sessions;
    webs_upload_hooks upload = {};
    MHD_Daemon *daemon = nullptr;
};

extern webs_engine webs_state;

int64_t webs_now_ms(void);

// Routes (webs_route.cpp).
int webs_routes_load(const char *route_file);
// Runs the chain for the whole request: true when some route answered it, false
// when the static file it names is to be served.
bool webs_routes_serve(webs *wp);
// True when a route of the upload handler matches the path.
bool webs_routes_upload(const std::string &path);
// Before the body is read (an upload, or a body too large to keep): the first
// route of the path decides whether the request may go on; a refusal is
// answered (login, 413), and the upload route's start hook runs.
void webs_routes_head(webs *wp);

// A Host the camera answers to (webs_host.cpp): an address, a name without a
// dot, localhost or a name under a private network's suffix, with or without a
// port.
bool webs_host_local(const char *host);

// The request as it comes (webs_request.cpp): the head's parts from
// libmicrohttpd; false with a reply (400) when its target is not one to serve.
bool webs_request_head(webs *wp);
// The reply as libmicrohttpd takes it.
MHD_Response *webs_reply_response(webs *wp);

// The body (webs_body.cpp): what a request may wait for, and for how long.
// At the head: false with a reply (411, 503) when the body is refused unread.
bool webs_body_start(webs *wp);
// A block of it: kept, or (the upload's, after its hooks refused it) thrown away.
void webs_body_take(webs *wp, const char *data, size_t len);
// When the body must be whole by (the connection's suspended time not counted).
int64_t webs_body_deadline(const webs *wp);
void webs_body_end(webs *wp); // no longer one of its address's readers

// Static files (webs_file.cpp): the reply for the file the path names.
void webs_file_serve(webs *wp);

// Sessions (webs_session.cpp): the request's session from its cookie.
void webs_session_attach(webs *wp);
void webs_sessions_end_user(const char *user);

// Jobs (webs_worker.cpp): run on the workers while the connection is suspended.
enum webs_job_kind { WEBS_JOB_HEAD, WEBS_JOB_BLOCK, WEBS_JOB_ANSWER, WEBS_JOB_DONE };
void webs_workers_start(void);
// Lets the jobs under way finish, drops those not begun and joins the workers.
void webs_workers_stop(void);
// Suspends the connection (but for WEBS_JOB_DONE, which ends the record after
// the upload's done hook) and queues the job; called on the loop thread.
void webs_job_post(webs *wp, webs_job_kind kind);
// Readable once a job has finished (the loop waits on it); cleared by the loop.
int webs_jobs_fd(void);
void webs_jobs_fd_clear(void);
// The jobs' bodies (webs_engine.cpp).
void webs_job_head(webs *wp);
void webs_job_block(webs *wp);
void webs_job_answer(webs *wp);
void webs_request_free(webs *wp); // the upload's done hook first, when it had one

// The head's framing (webs_head.cpp), checked before libmicrohttpd reads it.
// Where the head ends (past its empty line) in the bytes, 0 while it has not.
size_t webs_head_end(const char *data, size_t len);
struct webs_head_verdict {
    int status = 0;           // 0: it may go on; else 400 or 413
    const char *why = nullptr; // what is wrong, for the answer
};
webs_head_verdict webs_head_check(const char *head, size_t len);

// The door (webs_gate.cpp): connections are accepted and held until their whole
// head came, then handed to libmicrohttpd; a head it would take wrongly is
// answered there. On the loop thread.
int webs_gate_open(int listen_fd); // 0 or -1
int webs_gate_fd(void);            // readable when a connection or a head's bytes came
void webs_gate_run(void);
// Drops the heads that are late; the earlier of next and the next deadline.
int64_t webs_gate_sweep(int64_t now, int64_t next);
void webs_gate_close(void); // the listening socket and the connections held closed
// One address's share (in network order) of all the connections, held at the
// door or by libmicrohttpd: false when it is used up, or all are.
bool webs_share_take(uint32_t addr);
void webs_share_give(uint32_t addr);

// The event loop (webs_http.cpp).
int webs_http_start(int port);
void webs_http_run(const std::atomic<int> *finish);
void webs_http_stop(void);
