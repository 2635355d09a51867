// The shared frame of the service windows' procedures.
#include "tk_app_win_table.h"

#include "tk_log.h"

void tk_app_win_run(const char *proc, const tk_app_win_case *table, size_t count, tk_smallwin_window *win,
                    uint32_t code, tk_smallwin_word p1, tk_smallwin_word p2, tk_smallwin_word p3)
{
    tk_log_info("---->> %s: ENTER", proc);
    // Linear search: the first case with the code wins, so a later duplicate never runs, and an
    // unknown code logs only the ENTER line.
    for (size_t i = 0; i < count; i++) {
        const tk_app_win_case &c = table[i];
        if (c.code != code)
            continue;
        if (c.log == TK_WIN_LOG_NAME)
            tk_log_info("---->> %s: %s", proc, c.name);
        else if (c.log == TK_WIN_LOG_VALUE)
            tk_log_info("---->> %s: %s:%d", proc, c.name, tk_app_win_int(p2));
        // A case with no handler only logs, and a TK_WIN_LOG_SELF case logs nothing here.
        if (c.handle)
            c.handle(win, p1, p2, p3);
        return;
    }
}
