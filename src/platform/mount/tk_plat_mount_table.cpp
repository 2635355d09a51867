// The root's mount table: read, written whole through a temporary file, and a
// lock file so that two programs of one root never write it at once.
#include "tk_plat_mount_table.h"

#include "tk_root.h"

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <unistd.h>

namespace {

std::string table_path(void)
{
    return std::string(tk_root()) + "/proc/mounts";
}

// The kernel writes blanks, tabs, line ends and backslashes as octal escapes.
std::string escape(const std::string &s)
{
    std::string out;
    for (char c : s) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\\') {
            char e[8];
            // Each such character becomes a backslash and three octal digits, so a blank (0x20) is
            // written as "\040" and a backslash as "\134", and no field ever holds whitespace.
            snprintf(e, sizeof e, "\\%03o", (unsigned char)c);
            out += e;
        } else {
            out += c;
        }
    }
    return out;
}

std::string unescape(const std::string &s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        // A backslash followed by a digit starts an escape whose three digits are read as octal
        // and skipped, so "\040" turns back into a blank.
        if (s[i] == '\\' && i + 3 < s.size() && isdigit((unsigned char)s[i + 1])) {
            out += (char)std::stoi(s.substr(i + 1, 3), nullptr, 8);
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

} // namespace

std::vector<tk_mount_entry> tk_mount_table_read(void)
{
    std::vector<tk_mount_entry> entries;
    std::ifstream in(table_path());
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        tk_mount_entry e;
        // The fields are split at whitespace, so escaped paths stay whole. A line with fewer than
        // four fields is dropped, and the trailing "0 0" is not read.
        if (fields >> e.source >> e.target >> e.fstype >> e.options)
            entries.push_back({unescape(e.source), unescape(e.target), e.fstype, e.options});
    }
    return entries;
}

bool tk_mount_table_write(const std::vector<tk_mount_entry> &entries)
{
    // The whole table goes to a ".new" file that is then renamed over the old one, so a reader
    // sees either the old table or the new one.
    std::string path = table_path(), tmp = path + ".new";
    FILE *f = fopen(tmp.c_str(), "w");
    if (!f)
        return false;
    for (const tk_mount_entry &e : entries)
        fprintf(f, "%s %s %s %s 0 0\n", escape(e.source).c_str(), escape(e.target).c_str(), e.fstype.c_str(),
                e.options.c_str());
    // The data is flushed and synced before the rename, and a failed fclose also makes the write
    // fail.
    bool ok = fflush(f) == 0 && fsync(fileno(f)) == 0;
    ok = fclose(f) == 0 && ok;
    return ok && rename(tmp.c_str(), path.c_str()) == 0;
}

tk_mount_lock::tk_mount_lock()
{
    // flock blocks until whoever holds the lock file releases it, which serialises the
    // read-modify-write of every caller.
    fd_ = open((std::string(tk_root()) + "/tmp/board/mounts.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0)
        flock(fd_, LOCK_EX);
}

tk_mount_lock::~tk_mount_lock()
{
    if (fd_ >= 0)
        close(fd_); // releases the lock
}
