// The root's mount table <root>/proc/mounts, one line a mount as the kernel writes it.
#pragma once

#include <string>
#include <vector>

struct tk_mount_entry {
    std::string source, target, fstype, options;
};

// The entries of the root's table (its own file, never the machine's).
std::vector<tk_mount_entry> tk_mount_table_read(void);
// Replaces the table atomically. false on failure.
bool tk_mount_table_write(const std::vector<tk_mount_entry> &entries);

// Holds the root's mount lock (shared by every program of the root) while alive.
class tk_mount_lock {
public:
    tk_mount_lock();
    ~tk_mount_lock();
    tk_mount_lock(const tk_mount_lock &) = delete;
    tk_mount_lock &operator=(const tk_mount_lock &) = delete;

private:
    int fd_;
};
