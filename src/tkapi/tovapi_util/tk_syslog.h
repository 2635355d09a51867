// The persistent system log /data/syslog: lasting events (power-on, controlled
// reboots, reboot requests, stream failures) kept across reboots in a file of
// bounded size, shared by the three programs through a record lock.
#pragma once

#include <cstddef>

extern "C" {

#define TK_SYSLOG_PATH "/data/syslog"
#define TK_SYSLOG_CONFIG "/data/param/syslog.cfg"
#define TK_SYSLOG_LINE_MAX 1024
#define TK_SYSLOG_MEMSIZE_DEFAULT 32768

typedef struct tk_syslog_config {
    int memsize; // largest size of the file in bytes
    int logmode; // 1 makes tk_syslog_init report -1
    int logpri;  // negative: nothing is written
} tk_syslog_config;

// Reads the configuration and reports it: 0, or -1 when logmode is 1. Registers
// the writer's stop for a data-partition reset (tk_data_reset.h): from the reset
// on, lines go to the console instead of /data/syslog.
int tk_syslog_init(void);
// Reads /data/param/syslog.cfg into the writer's settings (defaults for what it
// lacks): 0, or -1 when the file is missing.
int tk_syslog_read_config(void);
tk_syslog_config tk_syslog_get_config(void);

// Level 0 writes "YYYY-MM-DD hh:mm:ss emerg   " and the message to /data/syslog;
// any other level prints the message alone on standard output. Either line ends
// with one line end, the message's own or one added (tk_log_end_line).
void tk_syslog(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Appends one whole line under the record lock, emptying the file first when the
// line would take it past memsize. Lines are dropped when the file cannot be opened.
void tk_syslog_write(const char *line, size_t length);
// Opens the file with flags plus non-blocking (up to 5 tries), then clears
// non-blocking again unless flags asked for it. fd or -1.
int tk_syslog_open(int flags);

} // extern "C"
