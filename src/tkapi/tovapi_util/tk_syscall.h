// System-command service: shell commands handed to the outside system-command
// daemon over two System V message queues while it runs (it announces itself with
// the file /tmp/syscall), else run by the calling process.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

#define TK_SYSCALL_FILE "/tmp/syscall"
#define TK_SYSCALL_REQUEST_ID 1234
#define TK_SYSCALL_REPLY_ID 4321
#define TK_SYSCALL_COMMAND_MAX 512
#define TK_SYSCALL_OUTPUT_MAX 1024
#define TK_SYSCALL_NO_LIMIT 0xFFFFFFFFu

enum {
    TK_SYSCALL_MODE_WAIT = 0,       // run and reply with the status
    TK_SYSCALL_MODE_NOWAIT = 1,     // run; no reply is awaited
    TK_SYSCALL_MODE_POPEN = 2,      // run, capture the output and reply
    TK_SYSCALL_MODE_BACKGROUND = 3, // run; no reply is awaited
};

// One request or reply, as the daemon reads and writes it (1556 bytes).
typedef struct tk_syscall_msg {
    int32_t mode;
    uint16_t done;    // set by the waiting side when the reply has arrived
    int16_t result;   // command status (a wait status, as system() gives)
    uint32_t start;   // tk_tick_get_ms of the request; with the text it names the request
    uint32_t timeout; // ms, TK_SYSCALL_NO_LIMIT for none
    int32_t length;   // length of the command text before it was cut
    char command[TK_SYSCALL_COMMAND_MAX];
    char output[TK_SYSCALL_OUTPUT_MAX];
} tk_syscall_msg;

// A queue message: the type (1 for requests) and the record. The kernel's message
// type is a long, so on a 64-bit host the type takes 8 bytes; the size given to
// msgsnd and msgrcv is that of the record alone.
typedef struct tk_syscall_msgbuf {
    long type;
    tk_syscall_msg record;
} tk_syscall_msgbuf;

// Starts the service once: 0, or 16 when its list, mutex or task cannot be made.
int tk_syscall_ipc_init(void);
// Runs a command; time-out 0 or -1 means no limit. The daemon's result, 0 or -1 for
// modes 1 and 3 (sent or not), -1 on any failure or time-out, or the wait status
// when the command runs in this process.
int tk_syscall(int mode, const char *command, long timeout_ms);
// As mode 2: up to min(length - 1, 1023) bytes of the command's output, always
// NUL-terminated, also when the command runs in this process. -1 for length < 1.
int tk_syscall_popen(const char *command, char *buffer, size_t length, long timeout_ms);

// Body of "syscalltask": receives the daemon's replies and completes the waiting
// requests.
void tk_syscall_reply_task(void *arg);

} // extern "C"
