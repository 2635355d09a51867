// The library's diagnostic output. Every message goes through one settable log
// function, so the camera can route the library's errors into its own logs.
#pragma once

#include <cstdarg>
#include <cstdio>

// level 1: text meant for standard error (failures), 0: ordinary notes.
typedef void (*tk_live_log_func)(int level, const char *fmt, va_list ap);

// Replaces the log function; NULL restores the default (print to standard output).
void tk_live_set_log_func(tk_live_log_func func);
// Prints through the log function: level 1 when stream is stderr, else 0.
void tk_live_fprintf(FILE *stream, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
