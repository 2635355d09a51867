// The image sensor: which one the board carries (three chip-ID probes on I2C bus
// 1), its driver module, and its orientation (mirror and flip by sensor type).
#include "tk_hdi_isp.h"
#include "tk_hdi_media_internal.h"

#include "i2c_dev.h"
#include "mi_sensor.h"
#include "mi_vif.h"
#include "tk_log.h"
#include "tk_os.h"
#include "tk_syscall.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Holds the GC2053 constant until tk_hdi_i2c_read_sensor_type stores the probed type.
std::atomic<int> sensor_type{TK_SENSOR_GC2053};

// Indexed by the sensor type value, so the order must follow the numeric values of the TK_SENSOR_
// constants.
const char *const kDriverCommands[] = {
    "insmod /config/modules/4.9.84/gc2053_MIPI.ko chmap=1 lane_num=2 hdr_lane_num=2",
    "insmod /config/modules/4.9.84/sc3335_MIPI.ko chmap=1 lane_num=2 hdr_lane_num=2",
    "insmod /config/modules/4.9.84/sp2306_MIPI.ko chmap=1 lane_num=2 hdr_lane_num=2",
    "insmod /config/modules/4.9.84/SC200ai_MIPI.ko chmap=1 lane_num=2 hdr_lane_num=2",
    "insmod /config/modules/4.9.84/gc4653_MIPI.ko chmap=1 lane_num=2 hdr_lane_num=2",
};

// One chip-ID probe: the register read and the answers that name a sensor.
struct probe {
    // argv-style arguments for i2c_read: a name, then bus, address, first register, last register,
    // register width, data width and step.
    const char *args[8];
    struct {
        unsigned first, last;
        // The values read at the first and last registers. A type of -1 marks an unused slot.
        int type;
    } answers[2];
};

// Tried in order; the first matching answer wins.
const probe kProbes[] = {
    {{"i2c_read", "0x1", "0x6e", "0xf0", "0xf1", "1", "1", "1"}, {{0x20, 0x53, TK_SENSOR_GC2053}, {0, 0, -1}}},
    {{"i2c_read", "0x1", "0x60", "0x3107", "0x3108", "2", "1", "1"},
     {{0xcb, 0x1c, TK_SENSOR_SC200AI}, {0xcc, 0x1a, TK_SENSOR_SC3335}}},
    {{"i2c_read", "0x1", "0x52", "0x3f0", "0x3f1", "2", "1", "1"}, {{0x46, 0x53, TK_SENSOR_GC4653}, {0, 0, -1}}},
};

int probe_type(void)
{
    for (const probe &p : kProbes) {
        unsigned first = 0, last = 0;
        // A probe whose read fails, for example because nothing answers at that address, is
        // skipped.
        if (i2c_read(8, p.args, &first, &last) != 0)
            continue;
        tk_log_info("======================== TEST  {%s_%d} 0x%x -- 0x%x\n", __func__, __LINE__, first, last);
        for (const auto &a : p.answers)
            if (a.type >= 0 && a.first == first && a.last == last)
                return a.type;
    }
    tk_log_info("======================== TEST  {%s_%d} sp2306\n", __func__, __LINE__);
    // When no probe matches, SP2306 is assumed.
    return TK_SENSOR_SP2306;
}

void usage(void)
{
    tk_log_error("usage: i2c_read <i2c_num> <dev_addr> <reg_addr> <reg_addr_end><reg_width> <data_width> "
                 "<reg_step>. sample: \n");
    tk_log_error("    i2c_read 1 0x6e 0xf0\n");
    tk_log_error("    i2c_read 1 0x6e 0xf0 0xf1 1 1 1\n");
    tk_log_error("    i2c_read 1 0x60 0x3107 0x3108 2 1 1\n");
}

// Decimal or "0x" hexadecimal, nothing else.
bool number(const char *text, unsigned *out)
{
    if (!text || !*text)
        return false;
    char *end;
    errno = 0;
    // Base 0 also reads a leading 0 as octal, so "010" gives 8.
    unsigned long v = strtoul(text, &end, 0);
    // Rejects trailing characters, range errors, a leading minus that strtoul would negate, and
    // values above 32 bits.
    if (*end || errno || text[0] == '-' || v > 0xffffffffUL)
        return false;
    *out = (unsigned)v;
    return true;
}

// One combined write-then-read transfer of a register; -1 when nobody answers.
int read_register(int fd, unsigned addr7, unsigned reg, unsigned reg_width, unsigned data_width, unsigned *value)
{
    unsigned char w[2], r[2] = {0, 0};
    if (reg_width == 2) {
        // A 16-bit register goes high byte first: 0x3107 is sent as 0x31, 0x07.
        w[0] = (unsigned char)(reg >> 8);
        w[1] = (unsigned char)reg;
    } else {
        w[0] = (unsigned char)reg;
    }
    // A write of the register address, then a read, in a single I2C_RDWR call.
    struct i2c_msg msgs[2] = {{(__u16)addr7, 0, (__u16)reg_width, w}, {(__u16)addr7, I2C_M_RD, (__u16)data_width, r}};
    struct i2c_rdwr_ioctl_data data = {msgs, 2};
    if (i2c_dev_ioctl(fd, I2C_RDWR, (unsigned long)&data) != 0)
        return -1;
    *value = data_width == 2 ? (unsigned)r[0] << 8 | r[1] : r[0];
    return 0;
}

struct orientation {
    int mirror, flip;
};

// Orientation by sensor type and mirror mode (0..3, then any other mode): the
// sensors sit differently on the board, so "normal" means a different turn.
orientation orientation_of(int type, int mode)
{
    // Rows 0 to 3 are the modes; row 4 serves any other mode.
    static const orientation kUpright[5] = {{0, 0}, {1, 1}, {1, 0}, {0, 1}, {0, 0}};
    static const orientation kType3[5] = {{1, 1}, {0, 0}, {1, 0}, {0, 1}, {0, 0}};
    static const orientation kType4[5] = {{1, 1}, {0, 0}, {0, 1}, {1, 0}, {0, 0}};
    // For example, mode 7 uses row 4, which is {0, 0} in all three tables.
    int m = mode >= 0 && mode <= 3 ? mode : 4;
    return type == TK_SENSOR_SC200AI ? kType3[m] : type == TK_SENSOR_GC4653 ? kType4[m] : kUpright[m];
}

} // namespace

int tk_hdi_sensor_type(void) { return sensor_type; }

int tk_hdi_sensor_type_get(int *type)
{
    if (!type)
        return TK_ERR_FAIL;
    *type = sensor_type;
    return 0;
}

int tk_hdi_i2c_read_sensor_type(void)
{
    int type = probe_type();
    sensor_type = type;
    // The probed type indexes the driver command, and the command's exit status is returned.
    int ret = tk_syscall(TK_SYSCALL_MODE_WAIT, kDriverCommands[type], 0);
    if (ret != 0)
        tk_log_error("%s: %d", kDriverCommands[type], ret);
    return ret;
}

int i2c_read(int argc, const char *const *argv, unsigned *first, unsigned *last)
{
    if (argc < 4 || !argv) {
        usage();
        return -1;
    }
    // bus, address, first register, last register, register width, data width, step
    unsigned v[7] = {0, 0, 0, 0, 1, 1, 1};
    // argv[0] is skipped. Arguments past the seventh are ignored, and missing ones keep the
    // defaults: widths 1, step 1.
    for (int i = 1; i < argc && i < 8; i++)
        if (!number(argv[i], &v[i - 1])) {
            usage();
            return -1;
        }
    // With only a first register given, exactly that one register is read.
    if (argc < 5)
        v[3] = v[2];
    unsigned bus = v[0], addr = v[1], reg = v[2], reg_end = v[3], reg_width = v[4], data_width = v[5], step = v[6];
    if (reg_end < reg) {
        tk_log_error("reg_addr_end < reg_addr error!\n");
        return -1;
    }
    if (reg_width != 1 && reg_width != 2) {
        tk_log_error("reg_width must be 1 or 2\n");
        return -1;
    }
    if (data_width != 1 && data_width != 2) {
        tk_log_error("data_width must be 1 or 2\n");
        return -1;
    }
    // The step must divide both bounds, so the loop lands exactly on reg_end.
    if (step == 0 || reg % step || reg_end % step) {
        tk_log_error("((reg_addr or reg_addr_end) %% reg_step) != 0, error!\n");
        return -1;
    }
    char path[32];
    snprintf(path, sizeof path, "/dev/i2c-%u", bus);
    int fd = i2c_dev_open(path);
    if (fd < 0) {
        tk_log_error("Open %s error!\n", path);
        return -1;
    }
    int ret = 0;
    // The address is taken in 8-bit form and shifted to 7 bits: 0x6e becomes 0x37.
    if (i2c_dev_ioctl(fd, I2C_SLAVE, addr >> 1) != 0) {
        tk_log_error("CMD_SET_I2C_SLAVE error!");
        ret = -1;
    }
    // Stops at the first failed read. first gets the value of reg, and last is overwritten each
    // round, so it ends with the final register.
    for (unsigned r = reg; ret == 0 && r <= reg_end; r += step) {
        unsigned value = 0;
        if (read_register(fd, addr >> 1, r, reg_width, data_width, &value) != 0) {
            tk_log_error("CMD_I2C_READ error!\n");
            ret = -1;
            break;
        }
        tk_log_info("0x%x: 0x%x\n", r, value);
        if (r == reg && first)
            *first = value;
        if (last)
            *last = value;
    }
    // Closed on every path once the open has succeeded.
    i2c_dev_close(fd);
    return ret;
}

int tk_hdi_set_viattr(int x, int y)
{
    MI_VIF_ChnPortAttr_t attr;
    // Read-modify-write of channel 0, port 0. Only the capture origin changes, and any failure
    // gives TK_ERR_FAIL.
    MI_S32 ret = MI_VIF_GetChnPortAttr(0, 0, &attr);
    if (ret == MI_SUCCESS) {
        attr.stCapRect.u16X = (MI_U16)x;
        attr.stCapRect.u16Y = (MI_U16)y;
        ret = MI_VIF_SetChnPortAttr(0, 0, &attr);
    }
    return ret == MI_SUCCESS ? 0 : TK_ERR_FAIL;
}

int tk_hdi_i2c_mirror_flip(int ignored, int mode)
{
    (void)ignored;
    int type = sensor_type;
    orientation o = orientation_of(type, mode);
    // The mode maps to mirror and flip by sensor type through orientation_of.
    if (MI_SNR_SetOrien(E_MI_SNR_PAD_ID_0, o.mirror, o.flip) != MI_SUCCESS) {
        tk_log_error("!!!!!!!!!!!!!!!!!!!!!!!!!! TEST  {%s_%d}\n", __func__, __LINE__);
        return TK_ERR_FAIL;
    }
    if (type == TK_SENSOR_SP2306) {
        // SP2306 also moves the capture origin: (1, 1) for modes 1 and 3, (4, 4) otherwise. The
        // result of tk_hdi_set_viattr is not checked.
        int origin = mode == 1 || mode == 3 ? 1 : 4;
        tk_hdi_set_viattr(origin, origin);
    }
    return 0;
}
