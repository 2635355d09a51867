// The board's I2C buses as the programs see them: a bus device ("/dev/i2c-1")
// opened read-write, I2C_SLAVE to pick the device and I2C_RDWR for combined
// write-then-read transfers. On the camera these are open(2), ioctl(2) and
// close(2) on the kernel's i2c-dev nodes; the host build answers from the chip
// registers the root describes (see README.md).
#pragma once

#include <linux/i2c-dev.h>
#include <linux/i2c.h>

extern "C" {

// fd, or -1 with errno set.
int i2c_dev_open(const char *path);
// I2C_SLAVE (arg: the 7-bit device address) or I2C_RDWR (arg: a struct
// i2c_rdwr_ioctl_data *). 0, or -1 with errno set (ENXIO: no device answered).
int i2c_dev_ioctl(int fd, unsigned long request, unsigned long arg);
int i2c_dev_close(int fd);

} // extern "C"
