// GPIO pins of the board: their value files stay open for the life of the
// process; every access takes the GPIO mutex.
#include "tk_hdi_board.h"
#include "tk_hdi_board_internal.h"

#include "tk_log.h"
#include "tk_root.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

struct Pin {
    int number;
    int flags;
    int fd;
};

Pin pins[] = {
    {TK_HDI_GPIO_RESET_KEY, O_RDONLY, -1}, {TK_HDI_GPIO_LED_B2, O_RDWR, -1}, {TK_HDI_GPIO_LED_B0, O_RDWR, -1},
    {TK_HDI_GPIO_IRCUT_A, O_RDWR, -1},     {TK_HDI_GPIO_IRCUT_B, O_RDWR, -1}, {TK_HDI_GPIO_SPARE, O_RDWR, -1},
};

tk_handle gpio_mutex;

Pin *find_pin(int number)
{
    for (Pin &p : pins)
        if (p.number == number)
            return &p;
    return nullptr;
}

} // namespace

void tk_hdi_gpio_lock(void) { tk_mutex_lock(gpio_mutex, -1); }
void tk_hdi_gpio_unlock(void) { tk_mutex_unlock(gpio_mutex); }

int tk_hdi_sysfs_write(int fd, const char *text)
{
    // A sysfs attribute takes each write whole; a plain file (the host's board)
    // is emptied first so that a shorter value does not leave a tail behind.
    if (ftruncate(fd, 0) != 0 && errno != EINVAL)
        return -1;
    size_t n = strlen(text);
    return pwrite(fd, text, n, 0) == (ssize_t)n ? 0 : -1;
}

extern "C" {

int tk_hdi_gpio_init(void)
{
    if (TK_HANDLE_BAD(gpio_mutex) && tk_mutex_create(&gpio_mutex) != TK_OK)
        return -1;
    for (Pin &p : pins) {
        if (p.fd >= 0)
            continue;
        char name[64];
        snprintf(name, sizeof name, "%s%d%s", "/sys/class/gpio/gpio", p.number, "/value");
        tk_log_info("file: %s", name);
        p.fd = open(tk_path(name).c_str(), p.flags | O_CLOEXEC);
        if (p.fd < 0) {
            tk_log_error("open gpio file failed : %d", p.number);
            return -1;
        }
    }
    return 0;
}

int tk_hdi_gpio_read(int pin)
{
    Pin *p = find_pin(pin);
    if (!p)
        return 0;
    tk_hdi_gpio_lock();
    int result = 0;
    char buf[64];
    ssize_t n = -1;
    if (p->fd < 0)
        tk_log_error("GPIO %d file failed ", pin);
    else if (lseek(p->fd, 0, SEEK_SET) < 0 || (n = read(p->fd, buf, 63)) < 0)
        tk_log_error("read gpio %d failed", pin);
    else {
        buf[n] = 0;
        result = n == 0 ? 1 : !atoi(buf);
    }
    tk_hdi_gpio_unlock();
    return result;
}

int tk_hdi_gpio_write(int pin, int value)
{
    Pin *p = find_pin(pin);
    if (!p)
        return 0;
    char text[16];
    snprintf(text, sizeof text, "%d", value);
    tk_hdi_gpio_lock();
    if (p->fd < 0)
        tk_log_error("GPIO %d file failed ", pin);
    else if (tk_hdi_sysfs_write(p->fd, text) != 0)
        tk_log_error("write gpio %d failed", pin);
    tk_hdi_gpio_unlock();
    return 0;
}

int tk_hdi_reset_key_released(void)
{
    return tk_hdi_gpio_read(TK_HDI_GPIO_RESET_KEY) != 1;
}

} // extern "C"
