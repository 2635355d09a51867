// Host stand-in for the i2c-dev nodes: each open bus remembers its number and the
// selected device; transfers read the registers from <root>/tmp/board/i2c-N.regs.
#include "i2c_dev.h"

#include "tk_root.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One entry per open bus, keyed by its fd in `buses`.
struct Bus {
    unsigned number;
    int address = -1; // 7-bit, -1 before I2C_SLAVE
};

std::mutex buses_mu;
// Filled by `i2c_dev_open` and emptied by `i2c_dev_close`, always under `buses_mu`.
std::map<int, Bus> buses;

// The value of one register of a device (8-bit address), or -1 when it does not answer.
int register_value(unsigned bus, int address8, unsigned reg)
{
    char name[64];
    snprintf(name, sizeof name, "/tmp/board/i2c-%u.regs", bus);
    FILE *f = fopen(tk_path(name).c_str(), "r");
    if (!f)
        return -1;
    int a, r, v;
    int found = -1;
    // Each line holds three integers, and `%i` also takes a 0x prefix. The first line matching
    // both the device and the register wins, and its value is cut to 8 bits.
    while (found < 0 && fscanf(f, "%i %i %i", &a, &r, &v) == 3)
        if (a == address8 && (unsigned)r == reg)
            found = v & 0xff;
    fclose(f);
    return found;
}

int transfer(const Bus &bus, const struct i2c_rdwr_ioctl_data *d)
{
    // Only one shape of transfer is served: a write of a 1- or 2-byte register address, then a
    // read of 1 or 2 bytes.
    if (!d || !d->msgs || d->nmsgs != 2 || (d->msgs[0].flags & I2C_M_RD) || !(d->msgs[1].flags & I2C_M_RD) ||
        d->msgs[0].len < 1 || d->msgs[0].len > 2 || d->msgs[1].len < 1 || d->msgs[1].len > 2) {
        errno = EINVAL;
        return -1;
    }
    const struct i2c_msg &w = d->msgs[0], &r = d->msgs[1];
    if (w.addr != r.addr || (int)w.addr != bus.address) {
        errno = ENXIO;
        return -1;
    }
    // A 2-byte address is big-endian: {0x30, 0x0a} gives register 0x300a.
    unsigned reg = w.len == 2 ? (unsigned)w.buf[0] << 8 | w.buf[1] : w.buf[0];
    for (unsigned i = 0; i < r.len; i++) {
        // Consecutive registers are read from the start address. Device 0x36 is looked up as 0x6c.
        // If a register is missing, the call fails with the bytes before it already written.
        int v = register_value(bus.number, w.addr << 1, reg + i);
        if (v < 0) {
            errno = ENXIO;
            return -1;
        }
        r.buf[i] = (unsigned char)v;
    }
    return 0;
}

} // namespace

int i2c_dev_open(const char *path)
{
    unsigned number;
    char rest;
    // A trailing `%c` makes `sscanf` return 2 when anything follows the number, so "/dev/i2c-1x"
    // is rejected.
    if (!path || sscanf(path, "/dev/i2c-%u%c", &number, &rest) != 1) {
        errno = ENOENT;
        return -1;
    }
    int fd = open(tk_path(path).c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) { // never a device of the machine
        close(fd);
        errno = ENODEV;
        return -1;
    }
    std::lock_guard<std::mutex> lock(buses_mu);
    // A new entry starts with no device selected, so a transfer made before `I2C_SLAVE` fails with
    // ENXIO.
    buses[fd] = Bus{number};
    return fd;
}

int i2c_dev_ioctl(int fd, unsigned long request, unsigned long arg)
{
    std::lock_guard<std::mutex> lock(buses_mu);
    auto it = buses.find(fd);
    if (it == buses.end()) {
        errno = EBADF;
        return -1;
    }
    switch (request) {
    case I2C_SLAVE:
        if (arg > 0x7f) {
            errno = EINVAL;
            return -1;
        }
        it->second.address = (int)arg;
        return 0;
    case I2C_RDWR:
        return transfer(it->second, reinterpret_cast<const struct i2c_rdwr_ioctl_data *>(arg));
    default:
        errno = ENOTTY;
        return -1;
    }
}

int i2c_dev_close(int fd)
{
    {
        std::lock_guard<std::mutex> lock(buses_mu);
        buses.erase(fd);
    }
    return close(fd);
}
