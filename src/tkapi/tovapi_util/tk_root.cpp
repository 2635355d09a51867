// Host root folder: maps system paths under TK_ROOT and registers the process
// with the root's simulated board.
#include "tk_root.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Never destroyed: tasks may still map paths while the program exits.
std::once_flag root_once;
std::string &root_dir = *new std::string;   // empty when TK_ROOT is unusable
std::string &root_error = *new std::string;
std::string &proc_entry = *new std::string; // our file under tmp/board/procs, removed at exit

void root_read(void)
{
    const char *env = getenv("TK_ROOT");
    if (!env || !*env) {
        root_error = "TK_ROOT is not set: point it at a root made by tools/mkroot";
        return;
    }
    char real[PATH_MAX];
    struct stat st;
    if (!realpath(env, real) || stat(real, &st) != 0 || !S_ISDIR(st.st_mode)) {
        root_error = std::string("TK_ROOT=") + env + " is not a folder";
        return;
    }
    if (strcmp(real, "/") == 0) {
        root_error = "TK_ROOT must not be \"/\": the camera would write into the machine's own folders";
        return;
    }
    root_dir = real;
}

} // namespace

void tk_root_leave(void)
{
    if (!proc_entry.empty())
        unlink(proc_entry.c_str());
}

int tk_root_init(void)
{
    std::call_once(root_once, root_read);
    if (root_dir.empty()) {
        fprintf(stderr, "%s\n", root_error.c_str());
        return -1;
    }
    return 0;
}

const char *tk_root(void)
{
    if (tk_root_init() != 0)
        abort();
    return root_dir.c_str();
}

std::string tk_path(const char *path)
{
    if (!path || path[0] != '/')
        return path ? path : "";
    std::string mapped = std::string(tk_root()) + path;
    if (strncmp(path, "/proc/", 6) == 0 && access(mapped.c_str(), F_OK) != 0)
        return path;
    return mapped;
}

int tk_root_enter(const char *program)
{
    if (tk_root_init() != 0)
        return -1;
    // The console may be a file or pipe on the host: keep whole lines flowing.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    std::string bin = root_dir + "/bin";
    const char *old = getenv("PATH");
    std::string path = bin + ":" + (old && *old ? old : "/usr/sbin:/usr/bin:/sbin:/bin");
    setenv("PATH", path.c_str(), 1);

    // The boot this program starts in (the board's last reset) and the program
    // itself, for the board's tools it runs: a reset it asks for after another
    // reset has ended it is dropped.
    std::string boot;
    if (FILE *f = fopen((root_dir + "/tmp/board/boot").c_str(), "re")) {
        char line[256];
        if (fgets(line, sizeof line, f))
            boot = line;
        fclose(f);
    }
    if (!boot.empty() && boot.back() == '\n')
        boot.pop_back();
    setenv("TK_BOARD_BOOT", boot.c_str(), 1);
    setenv("TK_BOARD_PROC", std::to_string(getpid()).c_str(), 1);

    std::string dir = root_dir + "/tmp/board/procs";
    mkdir((root_dir + "/tmp").c_str(), 0755);
    mkdir((root_dir + "/tmp/board").c_str(), 0755);
    mkdir(dir.c_str(), 0755);
    proc_entry = dir + "/" + std::to_string(getpid());
    int fd = open(proc_entry.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        fprintf(stderr, "cannot register %s under %s\n", program, dir.c_str());
        return -1;
    }
    dprintf(fd, "%s\n", program);
    close(fd);
    atexit(tk_root_leave);
    return 0;
}
