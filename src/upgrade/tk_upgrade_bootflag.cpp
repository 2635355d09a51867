// Boot flag in the loader-information partition, through the flash records layer.
#include "tk_upgrade_bootflag.h"
#include "tk_hdi_flash.h"
#include "tk_log.h"
#include "tk_os.h"
#include "tk_root.h"

#include <cstring>
#include <unistd.h>

namespace {

bool dev_exists(const char *dev) { return access(tk_path(dev).c_str(), F_OK) == 0; }

} // namespace

// The flash counts as 16M when /dev/mtd6 exists.
bool tk_upgrade_flash_is_16m(void) { return dev_exists("/dev/mtd6"); }

// With /dev/mtd7 present the loader information is on mtd6, otherwise on mtd5.
const char *tk_upgrade_loaderinfo_dev(void) { return dev_exists("/dev/mtd7") ? "/dev/mtd6" : "/dev/mtd5"; }

int tk_hdi_flash_loaderinfo_read(char *buffer, int len)
{
    if (!buffer) {
        tk_log_error("p_data is NULL");
        return TK_ERR_FAIL;
    }
    if (!tk_upgrade_flash_is_16m()) {
        tk_log_error("8M flash not support");
        return TK_ERR_FAIL;
    }
    // The caller's buffer must hold len bytes; nothing is terminated here.
    if (tk_hdi_flash_read(tk_upgrade_loaderinfo_dev(), BOOT_PARTITION_BASE_ADDR, buffer, (uint32_t)len) != 0) {
        tk_log_error("%s error", "tk_hdi_flash_read LOADERINFO_DEV BOOT_PARTITION_BASE_ADDR");
        return TK_ERR_FAIL;
    }
    return 0;
}

int tk_hdi_flash_loaderinfo_write(const char *text)
{
    if (!text) {
        tk_log_error("p_data is NULL");
        return TK_ERR_FAIL;
    }
    if (!tk_upgrade_flash_is_16m()) {
        tk_log_error("8M flash not support");
        return TK_ERR_FAIL;
    }
    const char *dev = tk_upgrade_loaderinfo_dev();
    // The whole partition is erased before each write, so any earlier, longer flag is gone.
    if (tk_hdi_flash_eraseall(dev) != 0) {
        tk_log_error("%s error", "tk_hdi_flash_eraseall LOADERINFO_DEV");
        return TK_ERR_FAIL;
    }
    // Only the characters are written, without the terminating NUL.
    uint32_t len = (uint32_t)strlen(text);
    if (tk_hdi_flash_write(dev, BOOT_PARTITION_BASE_ADDR, text, len) != 0) {
        tk_log_error("%s error", "tk_hdi_flash_write LOADERINFO_DEV BOOT_PARTITION_BASE_ADDR");
        return TK_ERR_FAIL;
    }
    char back[64];
    // Verification reads 64 bytes back and compares just the written length.
    if (tk_hdi_flash_read(dev, BOOT_PARTITION_BASE_ADDR, back, sizeof back) != 0 || memcmp(back, text, len) != 0) {
        tk_log_error("%s error", "tk_hdi_flash_read LOADERINFO_DEV BOOT_PARTITION_BASE_ADDR");
        return TK_ERR_FAIL;
    }
    return 0;
}

int get_boot_partition(void)
{
    // Reading 32 bytes into 33 zeroed ones keeps the string terminated for the log and the
    // comparisons.
    char flag[33] = {0};
    if (tk_hdi_flash_loaderinfo_read(flag, 32) != 0)
        return BOOT_FLAG_NONE;
    tk_log_info("output:%s.\n", flag);
    // Prefix matches, the major flag tested first; any other content or a failed read gives
    // BOOT_FLAG_NONE.
    if (strncmp(flag, BOOT_FLAG_MAJOR, strlen(BOOT_FLAG_MAJOR)) == 0)
        return BOOT_FLAG_IS_MAJOR;
    if (strncmp(flag, BOOT_FLAG_BAK, strlen(BOOT_FLAG_BAK)) == 0)
        return BOOT_FLAG_IS_BAK;
    return BOOT_FLAG_NONE;
}
