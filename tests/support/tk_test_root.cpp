/*
 * Manages the scratch folder and camera roots of a test program, and provides the small file,
 * folder, shared-memory and settings helpers the tests build on. The scratch folder and the main
 * root are made lazily on first request and kept in file-level strings, so later calls return the
 * same paths. Roots come from running tools/mkroot through tk_test_run. Reading goes through
 * tk_test_read and tk_test_read_fd, which the board and log readers reuse. Edits of settings and
 * timer files are checked afterwards, so a pattern that matched nothing fails the test.
 */
#include "tk_test_root.h"
#include "tk_test_process.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <regex>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <stdexcept>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
std::string tmpdir_path;
std::string root_path;
} // namespace

const std::string &tk_test_tmpdir(void)
{
    if (tmpdir_path.empty()) {
        const char *base = getenv("TMPDIR");
        std::string templ = std::string(base && *base ? base : "/tmp") + "/tktest.XXXXXX";
        // mkdtemp replaces XXXXXX in place, so templ then holds the created folder's name.
        if (!mkdtemp(&templ[0]))
            throw std::runtime_error("mkdtemp failed");
        tmpdir_path = templ;
    }
    return tmpdir_path;
}

int tk_test_mkroot(const std::string &dir, const std::vector<std::string> &options, std::string *output)
{
    std::vector<std::string> argv = {tk_test_tool("mkroot")};
    // The template is used only for a dir that does not exist yet, and only once the template's
    // .made marker is present.
    if (!tk_test_exists(dir) && tk_test_exists(std::string(TK_ROOT_TEMPLATE) + ".made"))
        argv.insert(argv.end(), {"--from", TK_ROOT_TEMPLATE});
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(dir);
    std::string out;
    int rc = tk_test_run(argv, &out, {}, {}, 180000); // slow on a loaded machine
    if (output)
        *output = out;
    return rc;
}

std::string tk_test_make_root(const std::string &name)
{
    std::string dir = tk_test_tmpdir() + "/" + name;
    std::string out;
    if (tk_test_mkroot(dir, {}, &out) != 0)
        throw std::runtime_error("mkroot failed for " + dir + ": " + out);
    return dir;
}

const std::string &tk_test_root(void)
{
    // Made once per test program. A mkroot failure throws and leaves root_path empty, so a later
    // call tries again.
    if (root_path.empty())
        root_path = tk_test_make_root("root");
    return root_path;
}

std::string tk_test_tool(const std::string &name)
{
    return std::string(TK_SOURCE_DIR) + "/tools/" + name;
}

std::string tk_test_bin(const std::string &name)
{
    return std::string(TK_BIN_DIR) + "/" + name;
}

std::string tk_test_read(const std::string &path)
{
    // Tests poll logs of megabytes: one buffer of the file's size, filled by read().
    std::string text;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    struct stat st;
    // Reserving the size up front lets a large file be read without regrowing text. Empty or
    // unsized files skip the reserve.
    if (fstat(fd, &st) == 0 && st.st_size > 0)
        text.reserve((size_t)st.st_size);
    tk_test_read_fd(fd, text);
    close(fd);
    return text;
}

void tk_test_read_fd(int fd, std::string &text)
{
    char buf[65536];
    ssize_t n;
    // An interrupted read is retried. End of file or any other error ends the loop, keeping what
    // was appended.
    while ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            text.append(buf, (size_t)n);
}

void tk_test_write(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

bool tk_test_exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

long tk_test_size(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (long)st.st_size : -1;
}

std::vector<std::string> tk_test_dir_names(const std::string &dir, const std::string &part)
{
    std::vector<std::string> out;
    DIR *d = opendir(dir.c_str());
    // A missing dir yields no names. Names beginning with a dot are skipped as well.
    while (struct dirent *e = d ? readdir(d) : nullptr)
        if (e->d_name[0] != '.' && strstr(e->d_name, part.c_str()))
            out.push_back(e->d_name);
    if (d)
        closedir(d);
    return out;
}

std::map<std::string, std::string> tk_test_dir_files(const std::string &dir)
{
    std::map<std::string, std::string> files;
    for (const std::string &name : tk_test_dir_names(dir))
        files[name] = tk_test_read(dir + "/" + name);
    return files;
}

std::string tk_test_changed_files(const std::map<std::string, std::string> &before,
                                  const std::map<std::string, std::string> &after)
{
    std::string names;
    // Changed and new names come first, in after's sorted order, then names found only in before.
    for (const auto &f : after) {
        auto was = before.find(f.first);
        if (was == before.end() || was->second != f.second)
            names += (names.empty() ? "" : " ") + f.first;
    }
    for (const auto &f : before)
        if (!after.count(f.first))
            names += (names.empty() ? "" : " ") + f.first;
    return names;
}

std::string tk_test_log_text(void)
{
    std::string base = tk_test_root() + "/tmp/log_" + std::to_string(getpid()) + "_";
    // The pid in the file names ties the logs to this test program; 0.log is read before 1.log.
    return tk_test_read(base + "0.log") + tk_test_read(base + "1.log");
}

int tk_test_count(const std::string &text, const std::string &needle)
{
    int n = 0;
    // Each search resumes after the whole needle, so "aaaa" holds "aa" twice, not three times.
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
        n++;
    return n;
}

std::string tk_test_board_file(const std::string &root, const std::string &name)
{
    std::string path = root + "/tmp/board/" + name;
    // The rotated name.1 holds the older lines, so it comes first.
    return tk_test_read(path + ".1") + tk_test_read(path);
}

std::vector<TestBoardEvent> tk_test_board_log(const std::string &root, size_t from)
{
    std::vector<TestBoardEvent> out;
    std::istringstream in(tk_test_board_file(root, "board.log"));
    std::string line;
    // n counts every line, parsed or not, so from is a plain line number.
    for (size_t n = 0; std::getline(in, line); n++) {
        struct tm tm = {};
        int ms = 0;
        const char *rest = strptime(line.c_str(), "%Y-%m-%d %H:%M:%S", &tm);
        if (n < from || !rest || sscanf(rest, ".%3d", &ms) != 1)
            continue;
        // -1 lets mktime decide whether daylight saving time applies to that moment.
        tm.tm_isdst = -1;
        // substr(24) skips the 23-character stamp and the space after it.
        out.push_back({(double)mktime(&tm) * 1000 + ms, line.substr(24)});
    }
    return out;
}

void tk_test_set_default(const std::string &file, const std::string &key, const std::string &value)
{
    // Only a quoted string value after "key": is replaced. Group 1 keeps the key and its spacing,
    // so "mode": "a" with value b becomes "mode": "b".
    std::string expr = "s|(\"" + key + "\":[[:space:]]*)\"[^\"]*\"|\\1\"" + value + "\"|";
    ASSERT_EQ(tk_test_run({"/usr/bin/sed", "-i", "-E", expr, file}), 0);
    // Confirms the key is still present and that value appears somewhere in the file.
    ASSERT_NE(tk_test_read(file).find("\"" + key + "\":"), std::string::npos) << key;
    ASSERT_NE(tk_test_read(file).find(value), std::string::npos) << key;
}

int tk_test_shm_plant(int key, size_t size, int mode, unsigned owner)
{
    // Any segment under key is removed first, so IPC_EXCL can create a fresh one with the given
    // size and mode.
    int old = shmget(key, 0, 0);
    if (old >= 0)
        shmctl(old, IPC_RMID, nullptr);
    int id = shmget(key, size, IPC_CREAT | IPC_EXCL | mode);
    struct shmid_ds ds;
    if (id < 0 || shmctl(id, IPC_STAT, &ds) != 0)
        return -1;
    // Only the owner uid is changed; the rest of the permission data is written back as read.
    ds.shm_perm.uid = owner;
    return shmctl(id, IPC_SET, &ds) == 0 ? id : -1;
}

std::string tk_test_shm_read(int key, size_t n)
{
    int id = shmget(key, 0, 0);
    // The segment is attached read-only, and n bytes are copied out before detaching. A missing
    // key or a failed attach returns at once.
    void *p = id < 0 ? (void *)-1 : shmat(id, nullptr, SHM_RDONLY);
    if (p == (void *)-1)
        return "";
    std::string out((const char *)p, n);
    shmdt(p);
    return out;
}

namespace {

// Group 1 is the key up to the opening quote of its value; group 2 is the text up to the next
// quote.
const std::regex k_strategy("(\"str_content\":\\s*\")([^\"]*)\"");

} // namespace

std::string tk_test_timer_strategy(const std::string &path)
{
    std::string text = tk_test_read(path);
    std::smatch m;
    return std::regex_search(text, m, k_strategy) ? m[2].str() : text;
}

void tk_test_timer_strategy_replace(const std::string &path, const std::string &text)
{
    std::string before = tk_test_read(path);
    // $01 names group 1 with two digits, so a text starting with a digit is not read as part of
    // the group number. Every match in the file is replaced.
    std::string after = std::regex_replace(before, k_strategy, "$01" + text + "\"");
    // An unchanged result means no match or the same text. It fails the test before anything is
    // written.
    ASSERT_NE(after, before) << path << ": " << before;
    tk_test_write(path, after);
}
