// Shared inside the board I/O module.
#pragma once

// The GPIO mutex: every pin and light file access holds it.
void tk_hdi_gpio_lock(void);
void tk_hdi_gpio_unlock(void);
// Replaces the text of a sysfs-style file; 0 or -1.
int tk_hdi_sysfs_write(int fd, const char *text);
