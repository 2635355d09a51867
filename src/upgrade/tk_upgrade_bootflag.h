// The boot flag: "boot_partition=major" or "boot_partition=bak" at offset 64 of
// the loader-information partition (16 MiB boards only), telling the boot loader
// whether to start the main system (kernel, rootfs) or the backup.
#pragma once

extern "C" {

#define BOOT_PARTITION_BASE_ADDR 64
#define BOOT_FLAG_MAJOR "boot_partition=major"
#define BOOT_FLAG_BAK "boot_partition=bak"

enum { BOOT_FLAG_NONE = 0, BOOT_FLAG_IS_MAJOR = 1, BOOT_FLAG_IS_BAK = 2 };

// 16 MiB board: /dev/mtd6 exists.
bool tk_upgrade_flash_is_16m(void);
// The loader-information partition: /dev/mtd6 with /dev/mtd7, else /dev/mtd5.
const char *tk_upgrade_loaderinfo_dev(void);

// len bytes at offset 64 of the loader-information partition. 0, or 16 for a NULL
// buffer, an 8 MiB board or a read failure.
int tk_hdi_flash_loaderinfo_read(char *buffer, int len);
// Erases the partition, writes text at offset 64 and reads it back. 0 or 16.
int tk_hdi_flash_loaderinfo_write(const char *text);
// 1 main, 2 backup, 0 anything else.
int get_boot_partition(void);

} // extern "C"
