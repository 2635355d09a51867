// The camera's file system on the host: every absolute path of the system
// (/data, /etc, /tmp, /dev, /sys, ...) lives under the folder named by TK_ROOT.
#pragma once

#include <string>

// Checks TK_ROOT once and remembers its absolute form. 0, or -1 with the reason
// printed on stderr when it is unset, empty, "/" or not a folder.
int tk_root_init(void);

// The absolute root folder; aborts when TK_ROOT is unusable, so that nothing ever
// touches the machine's own /data or /etc by accident.
const char *tk_root(void);

// Maps an absolute system path under the root. /proc files that the root does not
// provide fall back to the machine's /proc. Relative paths are returned unchanged.
std::string tk_path(const char *path);
inline std::string tk_path(const std::string &path) { return tk_path(path.c_str()); }

// Start-up of every program: tk_root_init, then the root's bin/ (the board's tool
// stand-ins) goes first on PATH and the process is listed under tmp/board/procs so
// that a board reboot can end it. 0, or -1 with the reason printed.
int tk_root_enter(const char *program);
// Takes the process off the board's list; for programs that end with _exit.
void tk_root_leave(void);
