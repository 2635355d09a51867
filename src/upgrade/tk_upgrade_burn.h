// Writing a checked image to flash: which partition each part goes to, the order
// of the writes around the boot flag, and the burn itself.
#pragma once

#include "upgrade_image.h"

#include <cstddef>

extern "C" {

typedef void (*upgrade_progress_cb)(void *context, int percent);

// What a part belongs to: the main system (kernel, rootfs), the backup system
// (rootfs2 on a 16 MiB board) or neither (loader, data).
enum { UPGRADE_PART_OTHER = 0, UPGRADE_PART_MAIN = 1, UPGRADE_PART_BACKUP = 2 };

typedef struct tk_upgrade_step {
    int entry;     // index into img_info.part
    int role;      // UPGRADE_PART_*
    char dev[16];  // "/dev/mtdN"
} tk_upgrade_step;

typedef struct tk_upgrade_plan {
    int count;
    tk_upgrade_step step[IMG_PART_MAX];
    bool kernel, rootfs; // the image renews the whole main system
} tk_upgrade_plan;

// The MTD device of a partition name on this board ("data" depends on the
// layout); NULL for a name that is not a partition of this board (rootfs2 on an
// 8 MiB board, whose mtd3 holds the data).
const char *tk_upgrade_part_dev(const char *name);
// The writes of the image in their order: main-system and other parts in the
// header's order, backup-system parts last (written only once the main system is
// complete and named by the flag). Entries with unknown names are skipped. 0, or
// 15 when no known partition is left, two parts name one device, or a part is
// larger than its partition.
int tk_upgrade_plan_make(const img_info *info, tk_upgrade_plan *plan);

// Erases and writes every part, each read back before the next, and moves the
// boot flag so that it never names a system that is being written. 0, or -1 with
// result 14 when a part was not written whole or the flag could not be moved.
int tk_upgrade_burn(const unsigned char *image, size_t size, upgrade_progress_cb cb);

// The burn's progress over the whole image; part_start begins a new part.
void burn_progress_part_start(void);
void burn_progress_accumulate(int percent, int share);

} // extern "C"
