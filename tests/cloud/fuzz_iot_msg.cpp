// libFuzzer target: arbitrary text through the message factory and every class's
// parser and printer. Whatever the input, nothing crashes, and what a message
// prints is JSON again.
#include "iot_msg.h"
#include "tk_log.h"
#include "tk_wallclock.h"

#include <cjson/cJSON.h>

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>

// The fuzz build holds only the message code and the few utilities it calls: log
// lines are formatted (so their arguments are checked) and dropped, and the time
// of day is the machine's.
namespace {

void format_line(const char *fmt, va_list ap)
{
    char line[TK_LOG_LINE_MAX];
    vsnprintf(line, sizeof line, fmt, ap);
}

void print_and_check(iot_msg &msg)
{
    std::string out = msg.toString();
    if (out.empty())
        return;
    cJSON *again = cJSON_Parse(out.c_str());
    if (!again)
        __builtin_trap();
    cJSON_Delete(again);
}

} // namespace

#define FUZZ_LOG(name)                                                                                               \
    void name(const char *fmt, ...)                                                                                  \
    {                                                                                                                \
        va_list ap;                                                                                                  \
        va_start(ap, fmt);                                                                                           \
        format_line(fmt, ap);                                                                                        \
        va_end(ap);                                                                                                  \
    }
extern "C" {
FUZZ_LOG(tk_log_error)
FUZZ_LOG(tk_log_info)
FUZZ_LOG(tk_log_debug)
}

void tk_wallclock_now(struct timeval *tv)
{
    gettimeofday(tv, nullptr);
}

// The coordinate reader prints each text it reads on the console; libFuzzer's own
// report goes to standard error and stays readable.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (!freopen("/dev/null", "w", stdout))
        return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool ready = (iot_msg_cmd_list_init(), true);
    (void)ready;
    std::string text(reinterpret_cast<const char *>(data), size);

    std::unique_ptr<iot_msg> msg(create_iot_msg(text.c_str()));
    if (msg) {
        msg->parse(text.c_str());
        print_and_check(*msg);
        msg->reset();
        print_and_check(*msg);
    }
    // Every class also reads texts meant for another: the first byte picks it.
    std::unique_ptr<iot_msg> any(create_iot_msg(size ? data[0] % 7 : 0));
    any->parse(text.c_str());
    print_and_check(*any);
    return 0;
}
