// Log file writers: two alternating 128 KiB files under /tmp and twenty rotating
// 10 MiB files on the SD card. A writer that fills its file moves to the next name
// and empties it, so the files always hold the newest lines. Every line is flushed
// at once so that a crash or reboot keeps it.
#include "tk_log.h"
#include "tk_crash.h"
#include "tk_os_internal.h"
#include "tk_root.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace {

struct log_writer {
    pthread_mutex_t mutex;
    const char *pattern; // printf pattern of the path, given pid and index
    unsigned long limit;
    int files;
    const char *func;    // names the writer in its own error line
    int func_line;
    FILE *file;
    char path[128];
    unsigned long count;
    int index;
};

log_writer tmp_writer = {PTHREAD_MUTEX_INITIALIZER, "/tmp/log_%d_%d.log", TK_LOG_TMP_LIMIT, 2,
                         "tk_tbx_write", 430, nullptr, "", 0, 0};
log_writer sd_writer = {PTHREAD_MUTEX_INITIALIZER, "/mnt/disk_0/log_%d_%02d.log", TK_LOG_SD_LIMIT,
                        TK_LOG_SD_FILES, "tk_tbx_write_sd_card", 535, nullptr, "", 0, 0};

// Opens (creating or emptying) the writer's current file without following links.
void writer_open(log_writer *w)
{
    char sys[128];
    snprintf(sys, sizeof sys, w->pattern, (int)getpid(), w->index);
    snprintf(w->path, sizeof w->path, "%s", tk_path(sys).c_str());
    int fd = open(w->path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    w->file = fd < 0 ? nullptr : fdopen(fd, "w");
    if (fd >= 0 && !w->file)
        close(fd);
    w->count = 0;
}

void writer_next(log_writer *w)
{
    w->index = (w->index + 1) % w->files;
}

void writer_put(log_writer *w, const char *line)
{
    if (tk_os_mutex_timedlock(&w->mutex, tk_crashing() ? TK_CRASH_LOCK_MS : -1) != 0)
        return; // after a crash, quietly: the console may be what blocks
    if (!w->file) {
        writer_open(w);
    } else if (w->count > w->limit) {
        writer_next(w);
        fclose(w->file);
        writer_open(w);
    }
    if (w->file) {
        size_t len = strlen(line);
        int written = fprintf(w->file, "%s", line);
        if (written == (int)len) {
            w->count += len;
            fflush(w->file);
        } else {
            printf("[%s_L%d]-[%s] write error!!! fprintf_len = %d log_len = %d\n", w->func, w->func_line,
                   w->path, written, (int)len);
            fclose(w->file);
            w->file = nullptr;
            w->count = 0;
        }
    }
    if (!w->file) {
        writer_next(w);
        w->count = 0;
    }
    tk_log_mutex_unlock((tk_handle)&w->mutex);
}

} // namespace

void tk_tbx_write(const char *line)
{
    if (tk_tbx_get_log_output_mode() == 1) {
        if (tk_crashing())
            tk_crash_console(line, strlen(line));
        else
            printf("%s", line);
        return;
    }
    writer_put(&tmp_writer, line);
}

void tk_tbx_write_sd_card(const char *line)
{
    if (tk_tbx_get_log_output_mode() != 4) {
        printf("%s", line);
        return;
    }
    writer_put(&sd_writer, line);
}

int tk_log_mutex_create(tk_handle *out)
{
    static const char fn[] = "tk_log_mutex_create";
    if (!out)
        return TK_ERR_PARAM;
    printf("[%s]_L%d ENTER: create lock!\n", fn, 171);
    pthread_mutex_t *m = static_cast<pthread_mutex_t *>(malloc(sizeof *m));
    if (!m) {
        printf("[%s]_L%d malloc pthread_mutex_t no memory!\n", fn, 165);
        return TK_ERR_NOMEM;
    }
    int rc = pthread_mutex_init(m, nullptr);
    if (rc != 0) {
        printf("[%s]_L%d create mutex is error %s!\n", fn, 183, strerror(rc));
        free(m);
        return TK_ERR_FAIL;
    }
    printf("[%s]_L%d create lock %p!\n", fn, 177, (void *)m);
    *out = (tk_handle)m;
    return TK_OK;
}

int tk_log_mutex_lock(tk_handle mutex, long ms)
{
    static const char fn[] = "tk_log_mutex_lock";
    if (TK_HANDLE_BAD(mutex)) {
        printf("[%s]_L%d mutex id is error id!\n", fn, 205);
        return TK_ERR_PARAM;
    }
    pthread_mutex_t *m = reinterpret_cast<pthread_mutex_t *>(mutex);
    int rc = tk_os_mutex_timedlock(m, ms);
    if (rc == ETIMEDOUT) {
        printf("[%s]_L%d lock mutex timeout: %d\n", fn, 230, rc);
        return TK_ERR_FAIL;
    }
    if (rc != 0) {
        printf("[%s]_L%d lock mutex is error %s, %d!\n", fn, 234, strerror(rc), rc);
        return TK_ERR_FAIL;
    }
    return TK_OK;
}

int tk_log_mutex_unlock(tk_handle mutex)
{
    if (TK_HANDLE_BAD(mutex)) {
        printf("mutex id is error id. \n");
        return TK_ERR_PARAM;
    }
    return pthread_mutex_unlock(reinterpret_cast<pthread_mutex_t *>(mutex)) == 0 ? TK_OK : TK_ERR_FAIL;
}
