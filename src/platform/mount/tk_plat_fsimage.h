// File systems held in card image files: what the first blocks say, which of the
// board kernel's drivers would accept them, and moving their files between the
// image and a folder with the host's own tools (mtools for FAT, e2fsprogs for
// ext2/3/4), so that no kernel mount is ever made.
#pragma once

#include <cstdint>
#include <string>

struct tk_fsimage {
    enum Kind { NONE, FAT, EXT } kind = NONE;
    // FAT
    int fat_bits = 0; // 12, 16, 32
    int sector_size = 0, cluster_sectors = 0;
    uint32_t volume_id = 0;
    // ext2/3/4: feature words of the superblock
    uint32_t compat = 0, incompat = 0, ro_compat = 0;
    int block_size = 0;
    uint8_t uuid[16] = {};
    std::string label;
};

// Reads the boot sector or superblock of the image open at fd.
tk_fsimage tk_fsimage_probe(int fd);
// 0 when the board kernel's driver for fstype mounts the image, else the errno of
// mount(2): ENODEV for a type the kernel does not know, EINVAL for a mismatch.
int tk_fsimage_accepts(const tk_fsimage &image, const char *fstype);
// Copies every file of the image into the empty folder dir. false on failure.
bool tk_fsimage_extract(int fd, const tk_fsimage &image, const std::string &dir);
// Makes the image's file system anew, with the same identity (type, geometry,
// volume id or UUID, label), holding the files of dir. false on failure.
bool tk_fsimage_rebuild(int fd, const tk_fsimage &image, const std::string &dir);
