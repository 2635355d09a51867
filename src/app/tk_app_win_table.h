// A window procedure as a table: each message code the window knows, the name it
// logs and the function that carries it out. The service windows share it.
#pragma once

#include "tk_smallwin.h"

#include <cstddef>

// How a case names itself in the log: its name; its name and the value in p2
// (":%d"); or the handler writes the line itself.
enum tk_app_win_log { TK_WIN_LOG_NAME, TK_WIN_LOG_VALUE, TK_WIN_LOG_SELF };

struct tk_app_win_case {
    uint32_t code;
    const char *name;
    tk_app_win_log log;
    void (*handle)(tk_smallwin_window *win, tk_smallwin_word p1, tk_smallwin_word p2, tk_smallwin_word p3);
};

// Logs "---->> <proc>: ENTER", then runs the case of the code, if any, after
// logging "---->> <proc>: <name>" as the case asks.
void tk_app_win_run(const char *proc, const tk_app_win_case *table, size_t count, tk_smallwin_window *win,
                    uint32_t code, tk_smallwin_word p1, tk_smallwin_word p2, tk_smallwin_word p3);

// A message word as a session handle or a signed value (-1 travels as all ones).
inline int tk_app_win_int(tk_smallwin_word w)
{
    return (int)(intptr_t)w;
}
