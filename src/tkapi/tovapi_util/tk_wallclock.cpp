// Wall clock = machine clock + the root's offset. The offset lives in a small file
// under the root's board folder, mapped shared, so every program of the root sees
// a change at once without reading a file per call.
#include "tk_wallclock.h"
#include "tk_root.h"

#include <atomic>
#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>

namespace {

std::once_flag map_once;
std::atomic<int64_t> local_offset{0};      // used when the shared file is unavailable
std::atomic<int64_t> *offset_us = &local_offset;
std::atomic<bool> pinned{false};
std::atomic<int64_t> pinned_us{0};

static_assert(std::atomic<int64_t>::is_always_lock_free, "shared offset needs lock-free atomics");

void offset_map(void)
{
    std::string path = tk_path("/tmp/board/rtc_offset");
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    if (lseek(fd, 0, SEEK_END) < (off_t)sizeof(int64_t) && ftruncate(fd, sizeof(int64_t)) != 0) {
        close(fd);
        return;
    }
    void *p = mmap(nullptr, sizeof(int64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (p != MAP_FAILED)
        offset_us = static_cast<std::atomic<int64_t> *>(p);
}

std::atomic<int64_t> &offset(void)
{
    std::call_once(map_once, offset_map);
    return *offset_us;
}

int64_t machine_us(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return (int64_t)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

} // namespace

void tk_wallclock_now(struct timeval *tv)
{
    int64_t us = pinned.load() ? pinned_us.load() : machine_us() + offset().load();
    tv->tv_sec = (time_t)(us / 1000000);
    tv->tv_usec = (suseconds_t)(us % 1000000);
    if (tv->tv_usec < 0) {
        tv->tv_usec += 1000000;
        tv->tv_sec -= 1;
    }
}

int tk_wallclock_set(const struct timeval *tv)
{
    // Seconds whose microseconds do not fit 64 bits are out of range too.
    if (!tv || tv->tv_sec < 0 || tv->tv_sec > INT64_MAX / 1000000 - 1 || tv->tv_usec < 0 || tv->tv_usec >= 1000000)
        return -1;
    int64_t want = (int64_t)tv->tv_sec * 1000000 + tv->tv_usec;
    offset().store(want - machine_us());
    if (pinned.load())
        pinned_us.store(want);
    return 0;
}

int64_t tk_wallclock_offset_us(void)
{
    return offset().load();
}

void tk_wallclock_pin(const struct timeval *tv)
{
    if (tv) {
        pinned_us.store((int64_t)tv->tv_sec * 1000000 + tv->tv_usec);
        pinned.store(true);
    } else {
        pinned.store(false);
    }
}

uint64_t tk_monotonic_us(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000 + (uint64_t)ts.tv_nsec / 1000;
}

uint64_t tk_monotonic_ms(void)
{
    return tk_monotonic_us() / 1000;
}
