// The board's mount calls for removable storage (SD cards, USB disks): mount(2) of
// a block device's file system on a folder and umount2(2). On the host a card is
// an image file under the root and the stand-in emulates the mount (README.md).
#pragma once

extern "C" {

// mount(2): source is a device node ("/dev/mmcblk0p1"), target a folder
// ("/mnt/disk_0"), both system paths. 0, or -1 with errno set as the kernel would:
// ENOENT no such device, ENODEV unknown file-system type, EINVAL the device does
// not hold that file system, EBUSY target already mounted on.
int tk_plat_mount(const char *source, const char *target, const char *fstype, unsigned long flags,
                  const char *data);
// umount2(2) with MNT_FORCE and MNT_DETACH. 0, or -1 with errno: EINVAL not a mount
// point, EBUSY a file under it is open (unless MNT_DETACH).
int tk_plat_umount2(const char *target, int flags);

} // extern "C"
