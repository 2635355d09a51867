// Erase, write and read-back of MTD partitions through the board's MTD layer.
#include "tk_upgrade_mtd.h"
#include "tk_log.h"
#include "tk_plat_mtd.h"
#include "upgrade_watchdog.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

// The device type for which a failed bad-block query stops the erase instead of merely turning the
// checks off.
#define MTD_NANDFLASH 4

namespace {

const char *const tool = "flash_eraseall";

// The MTD layer's handle, closed on every way out.
struct MtdHandle {
    tk_plat_mtd *mtd;
    // The open may fail; each caller tests mtd for null right after construction and returns
    // before using it.
    MtdHandle(const char *dev, int writable) : mtd(tk_plat_mtd_open(dev, writable)) {}
    ~MtdHandle() { tk_plat_mtd_close(mtd); }
};

// True when the block must be skipped; *check is dropped when the flash has no
// bad-block table. -1 in *failed when the query itself fails.
bool skip_bad_block(tk_plat_mtd *mtd, const char *dev, const tk_plat_mtd_info &info, uint32_t offset,
                    bool *check, bool *failed)
{
    // Once checks are dropped, no later block of the same partition is queried again.
    if (!*check)
        return false;
    int bad = tk_plat_mtd_is_bad_block(mtd, offset);
    // A bad block is neither erased nor counted as a failure; the caller only moves on to the next
    // block.
    if (bad > 0) {
        printf("\nSkipping bad block at 0x%08x\n", offset);
        return true;
    }
    // Without bad-block support on flash other than NAND, every later block is taken as good. Any
    // other query failure sets *failed, and the false return lets the caller see it and end the
    // loop.
    if (bad < 0 && errno == EOPNOTSUPP && info.type != MTD_NANDFLASH) {
        *check = false;
    } else if (bad < 0) {
        if (errno == EOPNOTSUPP)
            printf("%s: %s: Bad block check not available\n", tool, dev);
        else
            printf("\n%s: %s: MTD get bad block failed: %s\n", tool, dev, strerror(errno));
        *failed = true;
    }
    return false;
}

} // namespace

int mtd_erase_all(const char *device)
{
    MtdHandle h(device, 1);
    if (!h.mtd) {
        printf("%s: %s: %s\n", tool, device, strerror(errno));
        return -1;
    }
    tk_plat_mtd_info info;
    // A zero erase size is rejected because the loop below steps by it and would never advance.
    if (tk_plat_mtd_get_info(h.mtd, &info) != 0 || info.erasesize == 0) {
        printf("%s: %s: unable to get MTD device info\n", tool, device);
        return -1;
    }
    bool check = true, failed = false;
    // Steps one erase block at a time and ends at the first failure. Example: size 0x400000 with
    // erasesize 0x10000 gives 64 blocks, and the block at 0x200000 prints 50 %.
    for (uint32_t offset = 0; offset < info.size && !failed; offset += info.erasesize) {
        if (skip_bad_block(h.mtd, device, info, offset, &check, &failed) || failed)
            continue;
        // The watchdog is fed once per block, before its erase, so a long partition erase does not
        // trip it.
        upgrade_watchdog_feed();
        printf("\rErasing %u Kibyte @ %x -- %2llu %% complete.", info.erasesize / 1024, offset,
               (unsigned long long)offset * 100 / info.size);
        if (tk_plat_mtd_erase(h.mtd, offset, info.erasesize) != 0) {
            printf("\n%s: %s: MTD Erase failure: %s\n", tool, device, strerror(errno));
            failed = true;
        }
    }
    printf("\n");
    return failed ? -1 : 0;
}

int mtd_write(const char *device, const unsigned char *data, size_t length, mtd_progress_fn progress, int share)
{
    MtdHandle h(device, 1);
    if (!h.mtd) {
        tk_log_error("open flash");
        return -1;
    }
    tk_plat_mtd_info info;
    if (tk_plat_mtd_get_info(h.mtd, &info) != 0) {
        tk_log_error("MEMGETINFO");
        return -1;
    }
    tk_log_info("meminfo.oobsize=%d,meminfo.eccsize=%d,meminfo.ecctype=%d,meminfo.erasesize=%d,meminfo.size=%d,"
                "meminfo.type=%d,meminfo.flags=%d,meminfo.oobblock=%d\n",
                (int)info.oobsize, 0, 0, (int)info.erasesize, (int)info.size, (int)info.type, (int)info.flags,
                (int)info.writesize);
    // An oversized part is refused before anything is written, so the partition is never left with
    // part of it.
    if (length > info.size) {
        fprintf(stderr, "Image %zu bytes, device size %u bytes\n", length, info.size);
        tk_log_error("Input file does not fit into device");
        return -1;
    }
    size_t done = 0;
    while (done < length) {
        // Pieces are at most 2048 bytes, and the last one is shorter. For example, 5000 bytes go
        // as 2048, 2048 and 904.
        size_t piece = length - done < 2048 ? length - done : 2048;
        if (tk_plat_mtd_pwrite(h.mtd, data + done, piece, (uint32_t)done) != (ssize_t)piece) {
            tk_log_error("pwrite");
            return -1;
        }
        done += piece;
        upgrade_watchdog_feed();
        if (progress)
            progress((int)(100 - (length - done) * 100 / length), share);
    }
    return 0;
}

int mtd_verify(const char *device, const unsigned char *data, size_t length)
{
    MtdHandle h(device, 0);
    if (!h.mtd)
        return -1;
    // Reads back in 64 KiB pieces and stops at the first short read or mismatch. A length of 0
    // compares nothing and returns 0.
    std::vector<unsigned char> back(65536);
    for (size_t done = 0; done < length;) {
        size_t piece = length - done < back.size() ? length - done : back.size();
        if (tk_plat_mtd_pread(h.mtd, back.data(), piece, (uint32_t)done) != (ssize_t)piece ||
            memcmp(back.data(), data + done, piece) != 0)
            return -1;
        done += piece;
    }
    return 0;
}
