// Raw access to the MTD partitions of the factory records: which partitions they
// are, and single reads, writes and erases serialised on one flash mutex.
#include "tk_hdi_flash.h"
#include "tk_log.h"
#include "tk_os.h"
#include "tk_plat_mtd.h"
#include "tk_root.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <unistd.h>

namespace {

std::once_flag devices_once;
char factory_dev[32];
char data_dev[32];

std::once_flag mutex_once;
tk_handle flash_mutex = (tk_handle)-1;

void devices_pick(void)
{
    int factory, data;
    tk_hdi_flash_pick_devices(access(tk_path("/dev/mtd7").c_str(), F_OK) == 0,
                              access(tk_path("/dev/mtd6").c_str(), F_OK) == 0, &factory, &data);
    snprintf(factory_dev, sizeof factory_dev, "%s%d", "/dev/mtd", factory);
    snprintf(data_dev, sizeof data_dev, "%s%d", "/dev/mtd", data);
}

// Holds the flash mutex for one single operation.
class FlashLock {
public:
    FlashLock()
    {
        std::call_once(mutex_once, [] { tk_mutex_create(&flash_mutex); });
        locked_ = tk_mutex_lock(flash_mutex, TK_WAIT_FOREVER) == TK_OK;
    }
    ~FlashLock()
    {
        if (locked_)
            tk_mutex_unlock(flash_mutex);
    }
    bool locked() const { return locked_; }

private:
    bool locked_;
};

// Runs op on the opened partition under the flash mutex; 16 when it cannot.
template <typename Op> int with_partition(const char *dev, int writable, Op op)
{
    FlashLock lock;
    if (!lock.locked())
        return TK_ERR_FAIL;
    tk_plat_mtd *mtd = tk_plat_mtd_open(dev, writable);
    if (!mtd) {
        tk_log_error("open mtd dev failed");
        return TK_ERR_FAIL;
    }
    int rc = op(mtd);
    tk_plat_mtd_close(mtd);
    return rc;
}

} // namespace

void tk_hdi_flash_pick_devices(bool mtd7_exists, bool mtd6_exists, int *factory, int *data)
{
    *factory = mtd7_exists ? 7 : mtd6_exists ? 6 : 4;
    *data = *factory == 4 ? 3 : *factory - 2;
}

const char *tk_hdi_flash_factory_dev(void)
{
    std::call_once(devices_once, devices_pick);
    return factory_dev;
}

const char *tk_hdi_flash_data_dev(void)
{
    std::call_once(devices_once, devices_pick);
    return data_dev;
}

int tk_hdi_flash_read(const char *dev, uint32_t offset, void *buf, uint32_t len)
{
    if (!dev || !buf) {
        tk_log_error("Param is invalid!");
        return TK_ERR_FAIL;
    }
    return with_partition(dev, 0, [&](tk_plat_mtd *mtd) {
        memset(buf, 0, len);
        return tk_plat_mtd_pread(mtd, buf, len, offset) == (ssize_t)len ? TK_OK : TK_ERR_FAIL;
    });
}

int tk_hdi_flash_write(const char *dev, uint32_t offset, const void *data, uint32_t len)
{
    if (!dev || !data) {
        tk_log_error("Param is invalid!");
        return TK_ERR_FAIL;
    }
    return with_partition(dev, 1, [&](tk_plat_mtd *mtd) {
        return tk_plat_mtd_pwrite(mtd, data, len, offset) == (ssize_t)len ? TK_OK : TK_ERR_FAIL;
    });
}

// Every block is tried even after a failure, but a failed block is a failed erase:
// writing over flash that was not erased would corrupt it.
int tk_hdi_flash_eraseall(const char *dev)
{
    if (!dev) {
        tk_log_error("dev_name is NULL");
        return TK_ERR_FAIL;
    }
    FlashLock lock;
    if (!lock.locked())
        return TK_ERR_FAIL;
    tk_plat_mtd *mtd = tk_plat_mtd_open(dev, 1);
    if (!mtd) {
        tk_log_error("open %s error", dev);
        return TK_ERR_FAIL;
    }
    tk_plat_mtd_info info;
    if (tk_plat_mtd_get_info(mtd, &info) != 0) {
        tk_log_error("ioctl %s error", dev);
        tk_plat_mtd_close(mtd);
        return TK_ERR_FAIL;
    }
    int rc = TK_OK;
    for (uint32_t start = 0; start < info.size; start += info.erasesize) {
        if (tk_plat_mtd_erase(mtd, start, info.erasesize) != 0) {
            tk_log_error("%s: MTD Erase failed", dev);
            rc = TK_ERR_FAIL;
        }
    }
    tk_plat_mtd_close(mtd);
    return rc;
}
