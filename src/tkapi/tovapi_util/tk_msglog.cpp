// Debug text sink: copies text into the System V message queue 0x23581321 for a
// reader outside the system. The queue is private to its owner (0600).
#include "tk_log.h"
#include "tk_wallclock.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <sys/ipc.h>
#include <sys/msg.h>

namespace {

// msgsnd needs the long type to come first, followed by the text.
struct msglog_record {
    long type;
    char text[TK_MSGLOG_TEXT];
};

std::mutex sink_mutex;
bool sink_created = false;
int sink_queue = -1;
msglog_record sink_record;

} // namespace

int tk_msglog_init(void)
{
    // Every process using this key gets the same queue; IPC_CREAT opens it if it already exists.
    int id = msgget((key_t)TK_MSGLOG_KEY, IPC_CREAT | 0600);
    if (id < 0) {
        perror("create_msg failed!\n");
        return -1;
    }
    sink_queue = id;
    sink_created = true;
    return 0;
}

int tk_msglog_print(const char *fmt, ...)
{
    std::lock_guard<std::mutex> lock(sink_mutex);
    // Created lazily under the lock. On failure nothing is sent, and the next call tries again.
    if (!sink_created && tk_msglog_init() != 0)
        return 0;
    va_list ap;
    va_start(ap, fmt);
    // Clearing first means the fixed-size send carries zeros after the text.
    memset(sink_record.text, 0, sizeof sink_record.text);
    vsnprintf(sink_record.text, sizeof sink_record.text, fmt, ap);
    va_end(ap);
    fputs(sink_record.text, stderr);
    sink_record.type = 1;
    // With IPC_NOWAIT a full queue drops the message instead of blocking; the result is ignored.
    msgsnd(sink_queue, &sink_record, sizeof sink_record.text, IPC_NOWAIT);
    return 0;
}

const char *tk_msglog_time_string(void)
{
    // Each thread has its own buffer, valid until that thread's next call.
    static thread_local char text[32];
    struct timeval tv;
    tk_wallclock_now(&tv);
    time_t t = tv.tv_sec;
    struct tm tm;
    localtime_r(&t, &tm);
    // Local time, unlike the fixed shift in the log line head.
    strftime(text, sizeof text, "%F %H:%M:%S", &tm);
    return text;
}
