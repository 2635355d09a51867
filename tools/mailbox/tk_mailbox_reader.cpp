// Stand-in for the process that reads tovapp's command mailbox (shared memory key
// 5566): every 100 ms it takes a pending command, records it with a time stamp in
// <root>/tmp/board/mailbox.log and clears the pending word. With --once it takes
// at most one command and exits. SIGTERM or SIGINT end it.
#include "tk_root.h"

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

namespace {

struct mailbox {
    int32_t pending;
    char text[512];
};

std::atomic<bool> stop{false};

void on_stop(int) { stop = true; }

void record(const char *text)
{
    FILE *f = fopen(tk_path("/tmp/board/mailbox.log").c_str(), "a");
    if (!f)
        return;
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%F %T", &tm);
    fprintf(f, "%s %s\n", stamp, text);
    fclose(f);
}

} // namespace

int main(int argc, char **argv)
{
    bool once = argc > 1 && strcmp(argv[1], "--once") == 0;
    if (tk_root_enter("tk_mailbox_reader") != 0)
        return 2;
    signal(SIGTERM, on_stop);
    signal(SIGINT, on_stop);
    mailbox *box = nullptr;
    while (!stop) {
        if (!box) {
            int id = shmget(5566, sizeof(mailbox), 0);
            void *p = id < 0 ? (void *)-1 : shmat(id, nullptr, 0);
            if (p != (void *)-1)
                box = static_cast<mailbox *>(p);
        }
        if (box && __atomic_load_n(&box->pending, __ATOMIC_ACQUIRE) == 1) {
            char text[sizeof box->text];
            memcpy(text, box->text, sizeof text);
            text[sizeof text - 1] = '\0';
            record(text);
            __atomic_store_n(&box->pending, 0, __ATOMIC_RELEASE);
            if (once)
                break;
        }
        usleep(100000);
    }
    return 0;
}
