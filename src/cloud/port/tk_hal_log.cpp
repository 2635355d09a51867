// The kit's print and log hooks on the program's log.
#include "tk_hal.h"

#include "tk_log.h"

#include <cstdarg>

extern "C" {

int tk_hal_printf(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    tk_log_vprintf(fmt, ap);
    va_end(ap);
    return 0;
}

static void hal_vprint(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    tk_log_vprintf(fmt, ap);
    va_end(ap);
}

void tk_hal_prt(const char *fmt, ...)
{
    hal_vprint("%s", "[prt] ");
    va_list ap;
    va_start(ap, fmt);
    tk_log_vprintf(fmt, ap);
    va_end(ap);
    hal_vprint("%s", "\r\n");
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
