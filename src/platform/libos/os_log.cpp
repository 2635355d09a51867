// The platform libraries' own logger: one line per call on standard error, with
// a grade gate. It is separate from the camera program's log on purpose: the
// libraries run below it.
#include "libos.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {

std::atomic<int> log_enabled{1};
std::atomic<int> log_grade{OS_LOG_WARN};
std::atomic<int> log_file_size{0};
std::atomic<int> log_file_count{0};

const char *const grade_letter = "EWID";

} // namespace

int OS_logInit(int output, int flags, int enable)
{
    if (output != 0)
        return -1; // only the console exists here
    log_enabled = enable ? 1 : 0;
    return 0;
}

int OS_logSetParam(int file_size, int file_count)
{
    if (file_size <= 0 || file_count <= 0)
        return -1;
    log_file_size = file_size;
    log_file_count = file_count;
    return 0;
}

int OS_logSetGrade(int module, int grade)
{
    if (module != 0 || grade < OS_LOG_ERROR || grade > OS_LOG_DEBUG)
        return -1;
    log_grade = grade;
    return 0;
}

void OS_log(int grade, const char *fmt, ...)
{
    if (!log_enabled || grade > log_grade || grade < OS_LOG_ERROR)
        return;
    char line[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    fprintf(stderr, "[libos %c] %s\n", grade_letter[grade], line);
}
