// The burn. On a 16 MiB board the boot flag is moved to the backup before the
// first byte of the main system changes and back to the main system only after
// every main part has been read back equal to the image, so a burn cut short at
// any point leaves the flag naming a complete system.
#include "tk_upgrade_burn.h"
#include "tk_log.h"
#include "tk_os.h"
#include "tk_plat_mtd.h"
#include "tk_root.h"
#include "tk_upgrade_bootflag.h"
#include "tk_upgrade_mtd.h"
#include "upgrade_result.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

struct part_kind {
    const char *name;
    int role;
};

const part_kind part_kinds[] = {
    {"loader", UPGRADE_PART_OTHER}, {"kernel", UPGRADE_PART_MAIN},   {"rootfs", UPGRADE_PART_MAIN},
    {"rootfs2", UPGRADE_PART_BACKUP}, {"data", UPGRADE_PART_OTHER},
};

bool dev_exists(int n) { return access(tk_path("/dev/mtd" + std::to_string(n)).c_str(), F_OK) == 0; }

int data_mtd(void) { return dev_exists(7) ? 5 : dev_exists(6) ? 4 : 3; }

const part_kind *kind_of(const char *name)
{
    for (const part_kind &k : part_kinds)
        if (strcmp(k.name, name) == 0)
            return &k;
    return nullptr;
}

long long dev_size(const char *dev)
{
    tk_plat_mtd *mtd = tk_plat_mtd_open(dev, 0);
    tk_plat_mtd_info info;
    long long size = mtd && tk_plat_mtd_get_info(mtd, &info) == 0 ? (long long)info.size : -1LL;
    tk_plat_mtd_close(mtd);
    return size;
}

// Progress over the image: the parts finished, and the part being written.
upgrade_progress_cb progress_cb;
int progress_total;
int progress_last;

} // namespace

const char *tk_upgrade_part_dev(const char *name)
{
    static const char *const devs[] = {"/dev/mtd0", "/dev/mtd1", "/dev/mtd2", "/dev/mtd3", "/dev/mtd4", "/dev/mtd5"};
    if (!name)
        return nullptr;
    if (strcmp(name, "data") == 0)
        return devs[data_mtd()];
    // An 8 MiB board has no backup system: its mtd3 is the data partition.
    if (strcmp(name, "rootfs2") == 0 && !dev_exists(6))
        return nullptr;
    for (int i = 0; i < 4; i++)
        if (strcmp(name, part_kinds[i].name) == 0)
            return devs[i];
    return nullptr;
}

int tk_upgrade_plan_make(const img_info *info, tk_upgrade_plan *plan)
{
    memset(plan, 0, sizeof *plan);
    tk_upgrade_step backup[IMG_PART_MAX];
    int backups = 0;
    bool flagged = tk_upgrade_flash_is_16m();
    for (int i = 0; i < info->mtd_number; i++) {
        const img_part_info &p = info->part[i];
        const part_kind *kind = kind_of(p.name);
        const char *dev = tk_upgrade_part_dev(p.name);
        if (!kind || !dev) {
            tk_log_info("partition %s is not on this board, skipped.\n", p.name);
            continue;
        }
        long long size = dev_size(dev);
        if (size < 0 || p.filesize > size) {
            tk_log_error("part %s of %d bytes does not fit %s.\n", p.name, p.filesize, dev);
            return UPGRADE_ILLEGAL_IMAGE;
        }
        tk_upgrade_step s{i, flagged ? kind->role : UPGRADE_PART_OTHER, {0}};
        snprintf(s.dev, sizeof s.dev, "%s", dev);
        for (int k = 0; k < plan->count; k++)
            if (strcmp(plan->step[k].dev, dev) == 0)
                return UPGRADE_ILLEGAL_IMAGE;
        for (int k = 0; k < backups; k++)
            if (strcmp(backup[k].dev, dev) == 0)
                return UPGRADE_ILLEGAL_IMAGE;
        if (s.role == UPGRADE_PART_BACKUP)
            backup[backups++] = s;
        else
            plan->step[plan->count++] = s;
        plan->kernel |= strcmp(p.name, "kernel") == 0;
        plan->rootfs |= strcmp(p.name, "rootfs") == 0;
    }
    for (int k = 0; k < backups; k++)
        plan->step[plan->count++] = backup[k];
    if (plan->count == 0) {
        tk_log_error("no partition of this board in the image.\n");
        return UPGRADE_ILLEGAL_IMAGE;
    }
    return 0;
}

void burn_progress_part_start(void)
{
    progress_total += progress_last;
    progress_last = 0;
}

void burn_progress_accumulate(int percent, int share)
{
    int value = percent * share / 100;
    // Within a part the value only grows; a smaller one means a new part began.
    if (value < progress_last)
        burn_progress_part_start();
    progress_last = value;
    if (progress_cb)
        progress_cb(nullptr, progress_total + value);
}

namespace {

// Points the flag at text; false when it could not be written.
bool flag_set(const char *text, const char *name)
{
    bool ok = tk_hdi_flash_loaderinfo_write(text) == 0;
    tk_log_info(ok ? "set system flag to %s success .\n" : "set system flag to %s failed.\n", name);
    return ok;
}

// Erases, writes and reads back one part.
bool burn_part(const unsigned char *image, size_t size, const img_info *info, const tk_upgrade_step &s)
{
    const img_part_info &p = info->part[s.entry];
    if (strcmp(p.name, "kernel") == 0)
        tk_log_info("write system1 kernel.\n\n");
    int share = (int)((long long)p.filesize * 100 / (long long)size);
    const unsigned char *data = image + IMG_HEADER_SIZE + p.start;
    burn_progress_part_start();
    if (mtd_erase_all(s.dev) != 0 || mtd_write(s.dev, data, (size_t)p.filesize, burn_progress_accumulate, share) != 0 ||
        mtd_verify(s.dev, data, (size_t)p.filesize) != 0) {
        tk_log_error("write %s failed.\n", p.name);
        return false;
    }
    return true;
}

struct burn_state {
    int flag;          // the flag as it stands
    bool set_bak;      // this run moved it to the backup
    bool main_written; // a main part was written in this run
};

// Before a part changes a system, the flag must name the other one.
bool flag_before(const tk_upgrade_step &s, burn_state *st)
{
    if (s.role == UPGRADE_PART_MAIN && st->flag != BOOT_FLAG_IS_BAK) {
        if (!flag_set(BOOT_FLAG_BAK, "bak"))
            return false;
        st->flag = get_boot_partition();
        st->set_bak = st->flag == BOOT_FLAG_IS_BAK;
        return st->set_bak;
    }
    // The backup is written only while the flag names a complete main system.
    return s.role != UPGRADE_PART_BACKUP || st->flag == BOOT_FLAG_IS_MAJOR;
}

// After the main parts: the flag names the main system again when it is whole,
// that is when this run took it away from the main system or renewed all of it.
bool flag_after_main(const tk_upgrade_plan &plan, burn_state *st)
{
    if (st->flag != BOOT_FLAG_IS_BAK || !st->main_written || !(st->set_bak || (plan.kernel && plan.rootfs))) {
        tk_log_info("current major system.\n");
        return true;
    }
    if (!flag_set(BOOT_FLAG_MAJOR, "major"))
        return false;
    st->flag = get_boot_partition();
    tk_sleep_ms(10000);
    return st->flag == BOOT_FLAG_IS_MAJOR;
}

int burn_failed(void)
{
    upgrade_set_result(UPGRADE_WRITE_FAILED);
    return -1;
}

} // namespace

int tk_upgrade_burn(const unsigned char *image, size_t size, upgrade_progress_cb cb)
{
    bool big = tk_upgrade_flash_is_16m();
    tk_log_info("\n\ntk_upgrade_burn : %s flash\n", big ? "16M" : "8M");
    img_info info;
    tk_upgrade_plan plan;
    if (upgrade_header_parse(image, size, &info) != 0 || tk_upgrade_plan_make(&info, &plan) != 0)
        return burn_failed();
    progress_cb = cb;
    progress_total = progress_last = 0;
    burn_state st{BOOT_FLAG_NONE, false, false};
    if (big) {
        st.flag = get_boot_partition();
        tk_log_info("TK_CHIP_ssc335 current system:%d.\n", st.flag);
    }
    bool main_done = false;
    for (int k = 0; k < plan.count; k++) {
        const tk_upgrade_step &s = plan.step[k];
        if (big && s.role == UPGRADE_PART_BACKUP && !main_done) {
            if (!flag_after_main(plan, &st))
                return burn_failed();
            main_done = true;
        }
        const img_part_info &p = info.part[s.entry];
        tk_log_info("mtd index:%d, name:%s, start addr:%d, filesize:%d\n", p.index, p.name, p.start, p.filesize);
        if (big && !flag_before(s, &st))
            return burn_failed();
        if (!burn_part(image, size, &info, s))
            return burn_failed();
        st.main_written |= s.role == UPGRADE_PART_MAIN;
    }
    if (big && !main_done && !flag_after_main(plan, &st))
        return burn_failed();
    return 0;
}
