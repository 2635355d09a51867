// The board's watchdog device (/dev/watchdog). On the camera these calls are
// open(2), ioctl(2) and close(2); on the host the device under the root is played
// by the board's watchdog stand-in (see README.md).
#pragma once

#include <linux/watchdog.h>

extern "C" {

// Opens the device write-only: fd, or -1 with errno (EBUSY while another opener
// holds it).
int wdt_dev_open(const char *path);
// WDIOC_SETTIMEOUT (arg: seconds), WDIOC_SETOPTIONS (arg: WDIOS_ENABLECARD or
// WDIOS_DISABLECARD), WDIOC_KEEPALIVE. 0, or -1 with errno.
int wdt_dev_ioctl(int fd, unsigned long request, int *arg);
// Closing does not stop the watchdog.
int wdt_dev_close(int fd);

} // extern "C"
