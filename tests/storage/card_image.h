// Card images for the storage tests, made and read with the host's own tools.
#pragma once

#include <map>
#include <string>

// A card image of size_mb holding files {name: content}: fstype "vfat", "ext2",
// "ext3" or "ext4". The label is "CAMCARD".
void card_make(const std::string &image, const std::string &fstype, const std::map<std::string, std::string> &files,
               int size_mb = 16);
// A file of the card image, read without mounting it; "<missing>" when absent.
std::string card_read(const std::string &image, const std::string &fstype, const std::string &name);
// A system path inside the test's root ("/mnt/disk_0").
std::string in_root(const std::string &path);
// tools/sdcard with the test's root.
void card_insert(const std::string &image, const std::string &name);
void card_remove(const std::string &name);
