// The board's MTD flash as the programs see it: partitions opened by their device
// node ("/dev/mtdN"), their geometry, erase by erase blocks, positional reads and
// writes, and mounting a partition's file system through its block device
// ("/dev/mtdblockN"). On the board these are the kernel's MTD character devices,
// MEMGETINFO, MEMGETBADBLOCK, MEMERASE and mount(2); the host build stands in for
// them with partition files under the root (see README.md).
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

extern "C" {

#define TK_PLAT_MTD_NORFLASH 3 // MTD type of a NOR flash, as MEMGETINFO reports it

typedef struct tk_plat_mtd tk_plat_mtd;

// The geometry MEMGETINFO reports.
typedef struct {
    uint8_t type;
    uint32_t flags;
    uint32_t size;      // bytes of the partition
    uint32_t erasesize; // bytes of one erase block
    uint32_t writesize;
    uint32_t oobsize;
} tk_plat_mtd_info;

// Opens the MTD character device dev ("/dev/mtd7") read-only, or for reading and
// writing. NULL with errno set when the node does not exist or cannot be opened.
tk_plat_mtd *tk_plat_mtd_open(const char *dev, int writable);
void tk_plat_mtd_close(tk_plat_mtd *mtd);

// 0, or -1 with errno set.
int tk_plat_mtd_get_info(tk_plat_mtd *mtd, tk_plat_mtd_info *info);
// 1 for a bad block, 0 for a good one; -1 with errno EOPNOTSUPP on NOR flash,
// which has no bad-block table.
int tk_plat_mtd_is_bad_block(tk_plat_mtd *mtd, uint32_t offset);
// Erases [start, start + length): every byte becomes 0xFF. Both must be multiples
// of the erase size and inside the partition (else -1, EINVAL). 0, or -1 with errno.
int tk_plat_mtd_erase(tk_plat_mtd *mtd, uint32_t start, uint32_t length);
// Like pread(2); fewer bytes at the end of the partition, 0 past it.
ssize_t tk_plat_mtd_pread(tk_plat_mtd *mtd, void *buf, size_t len, uint32_t offset);
// Like pwrite(2), with flash behaviour: a write can only clear bits, so data written
// over bytes that were not erased comes back as (old AND new). Fewer bytes at the
// end of the partition; -1 with ENOSPC past it.
ssize_t tk_plat_mtd_pwrite(tk_plat_mtd *mtd, const void *buf, size_t len, uint32_t offset);

// mount(2) of the file system (fstype "jffs2") held by the MTD block device
// source ("/dev/mtdblock5") on target ("/data"), and umount(2) of target.
// 0, or -1 with errno set.
int tk_plat_mtd_mount(const char *source, const char *target, const char *fstype);
int tk_plat_mtd_umount(const char *target);

} // extern "C"
