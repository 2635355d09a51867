// Log lines: the head "[{L} |MM-DD hh:mm:ss.mmm epoch] " in UTC+8 whatever the
// camera's zone, gated by level and output mode, then handed to the writers.
#include "tk_log.h"
#include "tk_crash.h"
#include "tk_wallclock.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

const char level_letters[] = {'M', 'E', 'I', 'D', 'V'};

// Formats head, optional "file:line" and message into buf, cut so that the line
// with its "\n" is at most 1022 characters; a message that brings its own line
// end gets no second one (tk_log_end_line). Returns the line length.
int line_build(char *buf, char letter, const char *file, int line, const char *fmt, va_list ap)
{
    struct timeval tv;
    tk_wallclock_now(&tv);
    time_t shifted = tv.tv_sec + 28800;
    struct tm tm;
    gmtime_r(&shifted, &tm);
    int n = snprintf(buf, TK_LOG_LINE_MAX, "[{%c} |%02d-%02d %02d:%02d:%02d.%03d %ld] ", letter,
                     tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                     (int)(tv.tv_usec / 1000), (long)tv.tv_sec);
    int room = TK_LOG_LINE_MAX - 2 - n; // keeps space for "\n" and the NUL
    if (file && room > 0) {
        int m = snprintf(buf + n, room, "%s:%d", file, line);
        n += m < room ? m : room - 1;
        room = TK_LOG_LINE_MAX - 2 - n;
    }
    if (room > 0) {
        int m = vsnprintf(buf + n, room, fmt, ap);
        n += m < 0 ? 0 : (m < room ? m : room - 1);
    }
    return tk_log_end_line(buf, n, TK_LOG_LINE_MAX - 1);
}

void line_emit(const char *line, bool console)
{
    tk_tbx_write(line);
    if (tk_tbx_get_log_output_mode() == 4)
        tk_tbx_write_sd_card(line);
    if (!console)
        return;
    if (tk_crashing())
        tk_crash_console(line, strlen(line)); // stdout's lock may be held for good
    else
        fputs(line, stdout); // the line has its end already
}

void log_line(int level, const char *fmt, va_list ap)
{
    if (tk_tbx_get_log_output_mode() == 0 || (level > 1 && tk_tbx_get_log_level() < (unsigned)level))
        return;
    char buf[TK_LOG_LINE_MAX];
    line_build(buf, level_letters[level], nullptr, 0, fmt, ap);
    line_emit(buf, true);
}

} // namespace

int tk_log_end_line(char *text, int len, int size)
{
    int end = len;
    while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r'))
        end--;
    // The text's own line end ("\n" or "\r\n") stays; the empty lines after it go.
    const char *own = static_cast<const char *>(memchr(text + end, '\n', (size_t)(len - end)));
    if (own) {
        len = (int)(own - text) + 1;
        text[len] = '\0';
        return len;
    }
    if (len > size - 2)
        len = size - 2;
    text[len++] = '\n';
    text[len] = '\0';
    return len;
}

void tk_log_error(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    log_line(1, fmt, ap);
    va_end(ap);
}

void tk_log_info(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    log_line(2, fmt, ap);
    va_end(ap);
}

void tk_log_debug(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    log_line(3, fmt, ap);
    va_end(ap);
}

void tk_log_at(int level, const char *file, int line, const char *fmt, va_list ap)
{
    if (level < 0 || level > 4 || tk_tbx_get_log_output_mode() == 0 || (unsigned)level > tk_tbx_get_log_level())
        return;
    char buf[TK_LOG_LINE_MAX];
    line_build(buf, level_letters[level], file, line, fmt, ap);
    line_emit(buf, false);
}

void tk_log_vprintf(const char *fmt, va_list ap)
{
    if (tk_tbx_get_log_output_mode() == 0)
        return;
    char buf[TK_LOG_LINE_MAX];
    vsnprintf(buf, sizeof buf, fmt, ap);
    line_emit(buf, false);
}
