// Hardware watchdog. The device is used under one mutex, and the enabled flag is
// tested inside it, so once the reboot path has cleared the flag no keep-alive can
// follow its 2 s time-out. A stop asked for from a signal handler only posts a
// semaphore; the feeder thread does the work in normal context.
#include "tk_watchdog.h"
#include "tk_log.h"
#include "tk_root.h"
#include "wdt_dev.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <semaphore.h>
#include <time.h>
#include <unistd.h>

namespace {

std::mutex device_lock; // guards wdt_fd and every device call
int wdt_fd = -1;
bool wdt_released = false; // closed by tov_hdi_watchdog_release, still counting down
// Cleared by the stop, abandon and reboot paths; the keep-alive tests it while holding
// device_lock, so once it is 0 no keep-alive reaches the device.
std::atomic<int> enabled{0};
// Loop condition of wdt_proc; stop, abandon and release clear it so the feeder leaves after its
// current wait.
std::atomic<int> feeding{0};
// Set by exchange and never cleared, so only the first tov_hdi_wdt_task_start tries to create the
// thread and every later call returns 1.
std::atomic<bool> feeder_exists{false};
pthread_t feeder;

sem_t stop_request;
// Set only after sem_init, so a request from a signal handler never posts the semaphore before it
// is initialised.
std::atomic<bool> stop_request_ready{false};
// Stored before the post, so the feeder reads the requesting signal's number after it wakes.
std::atomic<int> stop_signal{0};

// Waits up to ms for a stop request; true when one came.
bool stop_requested_within(long ms)
{
    struct timespec abs;
    // The deadline is absolute on CLOCK_MONOTONIC, so changing the time of day cannot shorten or
    // stretch the wait; e.g. now 5.7 s and ms 1500 gives 6 s + 1.2e9 ns, carried to 7 s + 0.2e9
    // ns.
    clock_gettime(CLOCK_MONOTONIC, &abs);
    abs.tv_sec += ms / 1000;
    abs.tv_nsec += (ms % 1000) * 1000000L;
    if (abs.tv_nsec >= 1000000000L) {
        abs.tv_sec++;
        abs.tv_nsec -= 1000000000L;
    }
    int rc;
    // A signal interrupting the wait restarts it with the same deadline; a timeout ends the loop
    // with rc -1 and the function returns false.
    while ((rc = sem_clockwait(&stop_request, CLOCK_MONOTONIC, &abs)) != 0 && errno == EINTR) {
    }
    return rc == 0;
}

// Sets the time-out of an open device; false (with the messages) on failure.
bool timeout_set(int seconds, const char *fn, int line)
{
    if (wdt_dev_ioctl(wdt_fd, WDIOC_SETTIMEOUT, &seconds) == 0)
        return true;
    tk_log_info("[%s,%d] wtd set timeout failed.\n", fn, line);
    printf("!!!!!!!!!  [%s,%d] ioctl wtd failed.\n", fn, line);
    return false;
}

void card_set(int option, const char *fn, int line)
{
    if (wdt_dev_ioctl(wdt_fd, WDIOC_SETOPTIONS, &option) != 0)
        printf("!!!!!!!!!!!!! [%s,%d] wtd set option failed. [%s]\n", fn, line, strerror(errno));
    else
        printf("[%s,%d] wtd set option success.\n", fn, line);
}

} // namespace

int tk_tbx_watchdog_config_absent(int *absent)
{
    static const char *const dirs[] = {"/mnt/disk_0", "/data"};
    int found = 0;
    for (const char *dir : dirs) {
        char path[64];
        snprintf(path, sizeof path, "%s/%s", dir, TK_WDT_CONFIG_NAME);
        found |= access(tk_path(path).c_str(), F_OK) == 0;
    }
    // absent may be NULL; the result is then only the return value 0.
    if (absent)
        *absent = !found;
    return 0;
}

void tov_hdi_startwatchDog(void)
{
    // Set before the device is opened, so keep-alives start as soon as wdt_fd is valid.
    enabled = 1;
    std::lock_guard<std::mutex> lock(device_lock);
    // An already open descriptor is reused, so a repeated call only sends the time-out and the
    // enable again.
    if (wdt_fd < 0)
        wdt_fd = wdt_dev_open(tk_path("/dev/watchdog").c_str());
    if (wdt_fd < 0) {
        tk_log_info("!!!!!!!!!  [%s,%d] open wtd failed.\n", "tov_hdi_startwatchDog", 75);
        printf("!!!!!!!!!  [%s,%d] open wtd failed.\n", "tov_hdi_startwatchDog", 76);
        return;
    }
    timeout_set(TK_WDT_TIMEOUT_S, "tov_hdi_startwatchDog", __LINE__);
    card_set(WDIOS_ENABLECARD, "tov_hdi_startwatchDog", __LINE__);
    printf("tov_hdi_startwatchDog\n");
}

int tov_hdi_watchdog_is_open(void)
{
    std::lock_guard<std::mutex> lock(device_lock);
    return wdt_fd >= 0 ? 1 : 0;
}

int tov_hdi_wdt_task_start(void)
{
    if (feeder_exists.exchange(true)) {
        printf("watch dog already exist\n");
        return 1;
    }
    sem_init(&stop_request, 0, 0);
    stop_request_ready = true;
    feeding = 1;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Detached because nothing joins the feeder.
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (pthread_create(&feeder, &attr, wdt_proc, nullptr) != 0) {
        tk_log_error("cannot create the watchdog feeder");
        feeding = 0;
    }
    pthread_attr_destroy(&attr);
    return 0;
}

void *wdt_proc(void *arg)
{
    // The first keep-alive comes 2 s after start; a stop request within that window stops without
    // any feeding.
    bool stop = stop_requested_within(2000);
    tk_log_debug("#################### wdt_proc start....\n");
    while (feeding) {
        if (stop) {
            // The stop runs here, in normal thread context, because it sleeps and logs.
            tov_hdi_stopwatchDog(stop_signal);
            break;
        }
        tov_hdi_refreshwatchdog();
        // The 1 s wait between keep-alives doubles as the check for a stop request.
        stop = stop_requested_within(1000);
    }
    printf("stop feed watchdog\n");
    return nullptr;
}

void tov_hdi_refreshwatchdog(void)
{
    std::lock_guard<std::mutex> lock(device_lock);
    if (enabled && wdt_fd >= 0)
        wdt_dev_ioctl(wdt_fd, WDIOC_KEEPALIVE, nullptr);
}

void tov_hdi_stopwatchDog(int signal_number)
{
    // The exchange lets only one caller through; after reboot or abandon has cleared enabled, this
    // returns at once.
    if (!enabled.exchange(0))
        return;
    feeding = 0;
    sleep(2);
    printf("======================== TEST  {%s_%d} signal=%d\n", "tov_hdi_stopwatchDog", 111, signal_number);
    {
        std::lock_guard<std::mutex> lock(device_lock);
        if (wdt_fd >= 0) {
            // The card is disabled before the close, unlike the release path, which leaves it
            // counting down.
            card_set(WDIOS_DISABLECARD, "tov_hdi_stopwatchDog", __LINE__);
            wdt_dev_close(wdt_fd);
            wdt_fd = -1;
        }
    }
    printf("tov_hdi_stopwatchDog\n");
}

void tov_hdi_stopwatchDog_request(int signal_number)
{
    if (!stop_request_ready)
        return; // no feeder, so nothing was armed that needs stopping
    stop_signal = signal_number;
    sem_post(&stop_request);
}

void tov_hdi_watchdog_abandon(void)
{
    static_assert(std::atomic<int>::is_always_lock_free, "used from a signal handler");
    feeding = 0;
    enabled = 0;
}

void tov_hdi_watchdog_release(void)
{
    // wdt_released lets tov_hdi_rebootbywatchdog reopen the device later.
    feeding = 0;
    std::lock_guard<std::mutex> lock(device_lock);
    if (wdt_fd >= 0) {
        wdt_dev_close(wdt_fd);
        wdt_fd = -1;
        wdt_released = true;
    }
}

void tov_hdi_rebootbywatchdog(const char *caller, int line)
{
    // Cleared before taking the lock: a keep-alive already inside the lock finishes, every later
    // one sees 0.
    enabled = 0;
    tk_log_info("[%s,%d] tov_hdi_rebootbywatchdog success.\n", "tov_hdi_rebootbywatchdog", 41);
    std::lock_guard<std::mutex> lock(device_lock);
    // Reopened only after a release, not when the device was never opened.
    if (wdt_fd < 0 && wdt_released)
        wdt_fd = wdt_dev_open(tk_path("/dev/watchdog").c_str());
    if (wdt_fd >= 0)
        timeout_set(TK_WDT_REBOOT_TIMEOUT_S, "tov_hdi_rebootbywatchdog", __LINE__);
}
