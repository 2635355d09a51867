// Ping diagnosis: the action "netInfo/diagnosisNet" starts a ping for a new
// diagnosis session and otherwise answers the lines gathered so far; the
// browser polls with the same session number until "end" is 1.
//
// Threads and locks:
// - the engine's worker runs netConfigDiag; it waits (at most
//   WEBSERVER_DIAG_WAIT_MS) for new lines or the end under the ping mutex;
// - "net_task" (net_task_start .. net_task_stop) takes requests from the queue
//   "NTQ": it stops and joins the running "ping_task" before it starts the next,
//   so one ping runs at a time and every ping thread is joined;
// - "ping_task" sends the echo requests and hands its lines to the diagnosis
//   state through the output callback, which takes the ping mutex. Every ping
//   carries the session generation it was started for: output of a ping that a
//   newer session replaced is dropped, so sessions never mix.
// The ping mutex guards the session number, the text, the flags, the
// generation and the kept request. Nothing else is shared.
#pragma once

struct webs;

#define WEBSERVER_DIAG_WAIT_MS 3000 // a poll never holds the only worker longer
#define PING_TARGET_MAX 63          // characters of a host name or address

// Output of a ping: a text replaces the diagnosis text, nullptr ends the
// session. session is the generation the ping was started for.
typedef void (*ping_out_fn)(unsigned session, const char *text);

void netConfigDiag(webs *wp);

// The queue and "net_task": 0 or 16. net_task_stop stops and joins both
// threads (at the end of the program).
int net_task_start(void);
void net_task_stop(void);

// Keeps the callback and a copy of the target for the session and asks
// "net_task" to start a ping, without waiting: 1, or 0 when the queue is full.
int net_diag_start(const char *target, int count, ping_out_fn callback, unsigned session);
void _ping_out(unsigned session, const char *text);

/* The ping itself (tk_webserver_ping.cpp) */

// A host name (letters, digits, '-' inside labels, dots between; the last
// label not all digits) or a dotted quad of numbers 0..255, at most
// PING_TARGET_MAX characters. The address is written back in its plain form
// into out (PING_TARGET_MAX + 1 bytes). false for anything else.
bool ping_target_check(const char *text, char *out);

struct ping_job;
// Starts "ping_task" for the target: nullptr when the thread cannot be made.
ping_job *ping_job_start(const char *target, ping_out_fn callback, unsigned session);
// Asks the ping to stop, waits for its thread and frees the job.
void ping_job_stop(ping_job *job);
