// Board watcher: inotify on the value files of the LED and IR-cut pins and on
// the PWM files of the two lights. Writers keep their files open and rewrite them
// in place, so a read may catch an empty file between truncation and write; such
// reads are skipped and the write that follows brings the value.
#include "board_sim.h"

#include "tk_root.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

enum Kind { LED, IRCUT_A, IRCUT_B, IR_DUTY, IR_ENABLE, WHITE_DUTY, WHITE_ENABLE };

struct Watched {
    Kind kind;
    const char *path;
    const char *name;
    int wd = -1;
    std::string value;
};

struct Board {
    std::mutex mu; // state and log file
    std::vector<Watched> files;
    std::thread thread;
    std::atomic<bool> stop{false};
    bool running = false;
    int ircut_night = 0;
    int ircut_a = 0, ircut_b = 0;
    int ir_duty = 0, ir_enable = 0, white_duty = 0, white_enable = 0;
    int ir_level = 0, white_level = 0;
};

Board &board()
{
    static Board &b = *new Board; // outlives threads still running at exit
    return b;
}

const int kDutyPerLevel = 500;

std::string read_value(const char *path)
{
    char buf[64];
    int fd = open(tk_path(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "";
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0)
        return "";
    buf[n] = 0;
    std::string s(buf);
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

// The board's logs stay bounded as the board tools keep them (tools/board/board-log):
// one that has reached this size becomes NAME.1 and a new one begins, under the
// lock of the board folder that every writer of these logs takes.
const off_t kBoardLogLimit = 1048576;

void append_line(const char *line)
{
    std::string dir = tk_path("/tmp/board"), path = dir + "/board.log";
    int lock = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lock >= 0)
        flock(lock, LOCK_EX);
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && st.st_size >= kBoardLogLimit)
        rename(path.c_str(), (path + ".1").c_str());
    if (FILE *f = fopen(path.c_str(), "ae")) {
        fputs(line, f);
        fclose(f);
    }
    if (lock >= 0)
        close(lock); // and the lock with it
}

void vlog_line(const char *fmt, va_list ap)
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm tm;
    localtime_r(&tv.tv_sec, &tm);
    char stamp[40];
    strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    char text[256], line[320];
    vsnprintf(text, sizeof text, fmt, ap);
    snprintf(line, sizeof line, "%s.%03ld %s\n", stamp, (long)(tv.tv_usec / 1000), text);
    append_line(line);
}

void log_line(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vlog_line(fmt, ap);
    va_end(ap);
}

// A light's level as the chip sees it: duty cycle over enable.
void light_changed(const char *name, int duty, int enable, int *level)
{
    int now = enable ? duty / kDutyPerLevel : 0;
    if (now == *level)
        return;
    *level = now;
    if (now)
        log_line("%s %d", name, now);
    else
        log_line("%s off", name);
}

void ircut_changed(Board &b)
{
    int a = b.ircut_a, c = b.ircut_b;
    // The motor moves while one line is driven high; both low holds it in place.
    if (a == 1 && c == 0 && b.ircut_night) {
        b.ircut_night = 0;
        log_line("ircut day");
    } else if (a == 0 && c == 1 && !b.ircut_night) {
        b.ircut_night = 1;
        log_line("ircut night");
    }
}

// The state word a file feeds (none for the LEDs, which are only logged).
int *field(Board &b, Kind k)
{
    int *fields[] = {nullptr, &b.ircut_a, &b.ircut_b, &b.ir_duty, &b.ir_enable, &b.white_duty, &b.white_enable};
    return fields[k];
}

void changed(Board &b, Watched &w, const std::string &v)
{
    w.value = v;
    int n = atoi(v.c_str());
    if (w.kind == LED) {
        log_line("led %s %s", w.name, n ? "on" : "off");
        return;
    }
    *field(b, w.kind) = n;
    if (w.kind == IRCUT_A || w.kind == IRCUT_B) {
        log_line("ircut %s %d", w.name, n);
        ircut_changed(b);
    } else if (w.kind == IR_DUTY || w.kind == IR_ENABLE) {
        light_changed("irled", b.ir_duty, b.ir_enable, &b.ir_level);
    } else {
        light_changed("white", b.white_duty, b.white_enable, &b.white_level);
    }
}

void refresh(Board &b, Watched &w)
{
    std::string v = read_value(w.path);
    if (v.empty() || v == w.value)
        return;
    std::lock_guard<std::mutex> lock(b.mu);
    changed(b, w, v);
}

void watch(int ifd)
{
    Board &b = board();
    char buf[4096] __attribute__((aligned(__alignof__(struct inotify_event))));
    while (!b.stop) {
        struct pollfd p = {ifd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        ssize_t n = read(ifd, buf, sizeof buf);
        for (ssize_t i = 0; i < n;) {
            auto *ev = (struct inotify_event *)(buf + i);
            for (auto &w : b.files)
                if (w.wd == ev->wd)
                    refresh(b, w);
            i += sizeof *ev + ev->len;
        }
    }
    close(ifd);
}

void stop_at_exit(void) { board_sim_stop(); }

} // namespace

extern "C" {

int board_sim_start(void)
{
    // The state exists before the exit hook is registered, so the hook runs first.
    static std::once_flag once;
    std::call_once(once, [] {
        board();
        atexit(stop_at_exit);
    });
    Board &b = board();
    std::lock_guard<std::mutex> lock(b.mu);
    if (b.running)
        return 0;
    b.files = {
        {IRCUT_A, "/sys/class/gpio/gpio78/value", "gpio78"},
        {IRCUT_B, "/sys/class/gpio/gpio79/value", "gpio79"},
        {LED, "/sys/class/gpio/gpio61/value", "gpio61"},
        {LED, "/sys/class/gpio/gpio80/value", "gpio80"},
        {IR_DUTY, "/sys/class/pwm/pwmchip0/pwm10/duty_cycle", "pwm10"},
        {IR_ENABLE, "/sys/class/pwm/pwmchip0/pwm10/enable", "pwm10"},
        {WHITE_DUTY, "/sys/class/pwm/pwmchip0/pwm9/duty_cycle", "pwm9"},
        {WHITE_ENABLE, "/sys/class/pwm/pwmchip0/pwm9/enable", "pwm9"},
    };
    int ifd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (ifd < 0)
        return -1;
    int watched = 0;
    for (auto &w : b.files) {
        w.wd = inotify_add_watch(ifd, tk_path(w.path).c_str(), IN_MODIFY | IN_CLOSE_WRITE);
        watched += w.wd >= 0;
        w.value = read_value(w.path);
        if (int *f = field(b, w.kind))
            *f = atoi(w.value.c_str());
    }
    if (!watched) {
        close(ifd);
        return -1;
    }
    b.ir_level = b.ir_enable ? b.ir_duty / kDutyPerLevel : 0;
    b.white_level = b.white_enable ? b.white_duty / kDutyPerLevel : 0;
    b.stop = false;
    b.running = true;
    b.thread = std::thread(watch, ifd);
    return 0;
}

void board_sim_stop(void)
{
    Board &b = board();
    std::thread t;
    {
        std::lock_guard<std::mutex> lock(b.mu);
        if (!b.running)
            return;
        b.running = false;
        b.stop = true;
        t.swap(b.thread);
    }
    if (t.joinable())
        t.join();
}

void board_sim_state(int *ircut_night, int *ir_level, int *white_level)
{
    Board &b = board();
    std::lock_guard<std::mutex> lock(b.mu);
    *ircut_night = b.ircut_night;
    *ir_level = b.ir_level;
    *white_level = b.white_level;
}

void board_sim_log(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vlog_line(fmt, ap);
    va_end(ap);
}

} // extern "C"
