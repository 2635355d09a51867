// The kit's print and log hooks on the program's log.
#include "tk_hal.h"

#include "tk_log.h"

#include <cstdarg>
#include <cstdio>

extern "C" {

int tk_hal_printf(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    tk_log_vprintf(fmt, ap);
    va_end(ap);
    return 0;
}

// One write for the whole line: written in pieces, another thread's log line
// could land between the "[prt] " and the message.
void tk_hal_prt(const char *fmt, ...)
{
    char text[TK_LOG_LINE_MAX - 8]; // room for the "[prt] " and the line end
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    tk_hal_printf("[prt] %s\r\n", text);
}

// Kit levels 1..2 are errors, 3..4 information, 5..6 debug, the rest verbose.
static int hal_log_index(int level)
{
    static const int index[] = {4, 1, 1, 2, 2, 3, 3};
    return level >= 0 && level <= 6 ? index[level] : 4;
}

void tk_hal_log(const char *module, const char *file, int line, int level, const char *fmt, ...)
{
    (void)module;
    va_list ap;
    va_start(ap, fmt);
    tk_log_at(hal_log_index(level), file, line, fmt, ap);
    va_end(ap);
}

} // extern "C"
