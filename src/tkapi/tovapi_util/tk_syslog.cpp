// Persistent system log writer. Writers of all three programs take a whole-file
// fcntl write lock; threads of one process also share a mutex, because a record
// lock belongs to the process and would not keep its own threads apart. A file
// that is full is emptied with ftruncate while the lock is held, so no other
// writer's line can fall into a gap between unlocking and reopening.
#include "tk_syslog.h"
#include "tk_crash.h"
#include "tk_data_reset.h"
#include "tk_log.h"
#include "tk_os_internal.h"
#include "tk_root.h"
#include "tk_wallclock.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<int> memsize{TK_SYSLOG_MEMSIZE_DEFAULT};
std::atomic<int> logmode{0};
std::atomic<int> logpri{3};
pthread_mutex_t writer_lock = PTHREAD_MUTEX_INITIALIZER;
// Set when the data partition is about to be erased: from then on until the
// reboot, lines go to the console only. Set and read under writer_lock, so a
// line being written when the reset starts is complete before the erase.
bool stopped_for_reset = false;

void stop_for_data_reset(void)
{
    pthread_mutex_lock(&writer_lock);
    stopped_for_reset = true;
    pthread_mutex_unlock(&writer_lock);
}

struct config_key {
    const char *key;
    std::atomic<int> *value;
};

const config_key config_keys[] = {{"memsize=", &memsize}, {"logmode=", &logmode}, {"logpri=", &logpri}};

int record_lock(int fd, short type)
{
    struct flock lk = {};
    lk.l_type = type;
    lk.l_whence = SEEK_SET;
    int rc;
    if (tk_crashing() && type != F_UNLCK) {
        for (int waited = 0; (rc = fcntl(fd, F_SETLK, &lk)) != 0 && waited < TK_CRASH_LOCK_MS; waited += 10)
            usleep(10000);
        return rc;
    }
    while ((rc = fcntl(fd, F_SETLKW, &lk)) != 0 && errno == EINTR) {
    }
    return rc;
}

void write_all(int fd, const char *p, size_t n)
{
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return;
        p += w;
        n -= (size_t)w;
    }
}

} // namespace

int tk_syslog_open(int flags)
{
    std::string path = tk_path(TK_SYSLOG_PATH);
    int fd = -1;
    for (int i = 0; i < 5 && fd < 0; i++)
        fd = open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd >= 0 && !(flags & O_NONBLOCK))
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

void tk_syslog_write(const char *line, size_t length)
{
    if (!line || logpri < 0)
        return;
    if (tk_os_mutex_timedlock(&writer_lock, tk_crashing() ? TK_CRASH_LOCK_MS : -1) != 0)
        return;
    if (stopped_for_reset) {
        printf("data partition reset, persistent log line not written: %.*s", (int)length, line);
        pthread_mutex_unlock(&writer_lock);
        return;
    }
    int fd = tk_syslog_open(O_WRONLY | O_CREAT | O_APPEND | O_NOCTTY);
    if (fd < 0) {
        pthread_mutex_unlock(&writer_lock);
        return;
    }
    bool locked = record_lock(fd, F_WRLCK) == 0;
    struct stat st;
    if (locked && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (long long)st.st_size + (long long)length > memsize)
        if (ftruncate(fd, 0) != 0)
            perror("ftruncate");
    lseek(fd, 0, SEEK_END);
    write_all(fd, line, length);
    if (locked)
        record_lock(fd, F_UNLCK);
    close(fd);
    pthread_mutex_unlock(&writer_lock);
}

int tk_syslog_read_config(void)
{
    memsize = TK_SYSLOG_MEMSIZE_DEFAULT;
    logmode = 0;
    logpri = 3;
    FILE *f = fopen(tk_path(TK_SYSLOG_CONFIG).c_str(), "re");
    if (!f)
        return -1;
    char line[256];
    while (fgets(line, sizeof line, f)) {
        for (const config_key &k : config_keys) {
            const char *at = strstr(line, k.key);
            int v;
            if (at && sscanf(at + strlen(k.key), "%d", &v) == 1)
                *k.value = v;
        }
    }
    fclose(f);
    return 0;
}

tk_syslog_config tk_syslog_get_config(void)
{
    return tk_syslog_config{memsize, logmode, logpri};
}

int tk_syslog_init(void)
{
    tk_data_reset_hook_add(stop_for_data_reset);
    if (tk_syslog_read_config() == 0) {
        int files = memsize / 16384;
        tk_syslog(3, "memsize %d logMode %d logPri %d FileNum %d\n", memsize.load(), logmode.load(), logpri.load(),
                  files < 1 ? 1 : files);
    } else {
        tk_syslog(3, "[%s %d] not exits log file\n", "tov_api_syslog", 56);
    }
    if (logmode == 1)
        return -1;
    tk_syslog(3, "Syslog mem file system is OK!\n");
    return 0;
}

void tk_syslog(int level, const char *fmt, ...)
{
    char message[TK_SYSLOG_LINE_MAX];
    va_list ap;
    va_start(ap, fmt);
    int len = vsnprintf(message, sizeof message, fmt, ap);
    va_end(ap);
    if (len < 0)
        return;
    if (level != 0) {
        // Callers end the message or not: the console line ends once either way.
        tk_log_end_line(message, len < (int)sizeof message ? len : (int)sizeof message - 1, sizeof message);
        printf("%s", message);
        return;
    }
    struct timeval tv;
    tk_wallclock_now(&tv);
    time_t secs = tv.tv_sec;
    struct tm tm;
    localtime_r(&secs, &tm);
    char line[TK_SYSLOG_LINE_MAX];
    int n = snprintf(line, sizeof line, "%04d-%02d-%02d %02d:%02d:%02d emerg   %s", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, message);
    if (n < 0)
        return;
    n = tk_log_end_line(line, n < (int)sizeof line ? n : (int)sizeof line - 1, sizeof line);
    tk_syslog_write(line, (size_t)n);
}
