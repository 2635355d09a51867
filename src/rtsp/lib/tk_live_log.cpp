// The settable log function of the library and its default.
#include "tk_live_log.h"

#include <atomic>

namespace {

void default_log(int level, const char *fmt, va_list ap)
{
    vfprintf(stdout, fmt, ap);
    fflush(stdout);
}

std::atomic<tk_live_log_func> log_func{default_log};

} // namespace

void tk_live_set_log_func(tk_live_log_func func)
{
    log_func.store(func ? func : default_log);
}

void tk_live_fprintf(FILE *stream, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    log_func.load()(stream == stderr ? 1 : 0, fmt, ap);
    va_end(ap);
}
