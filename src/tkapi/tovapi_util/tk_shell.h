// Running one shell command line as system() and popen() do, for the
// system-command service and the system-command daemon's stand-in.
#pragma once

#include <cstddef>

extern "C" {

// Runs command with "/bin/sh -c". The shell starts with no signal blocked and every
// signal at its default, whatever the calling program blocks or ignores. With an
// output buffer, the command's standard output is captured: at most size - 1 bytes,
// always NUL-terminated; the rest is read and dropped. Returns the wait status as
// system() does, or -1 when the shell could not be started.
int tk_shell_run(const char *command, char *output, size_t size);

// Writes text as one word for /bin/sh: in single quotes, each quote inside as
// '\'' (it's -> 'it'\''s'), so no character of it is special to the shell.
// 0, or -1 (out emptied when size > 0) when text is NULL or out is too small.
int tk_shell_quote(const char *text, char *out, size_t size);

} // extern "C"
