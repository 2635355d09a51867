// Board start-up pieces: the lens-motor driver's registers on the sensor SPI bus
// (an empty write on this board) and the board reboot.
#include "tk_hdi_board.h"

#include "tk_log.h"
#include "tk_os.h"
#include "tk_root.h"

#include <atomic>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char **environ;

namespace {

std::atomic<tk_hdi_syscall_fn> syscall_fn{nullptr};
tk_handle spi_mutex;

// Without the system-command service: split the command into words and run the
// tool from the board's /bin (the root's stand-ins on a host), never through a shell.
int run_direct(const char *cmd, int)
{
    std::istringstream in(cmd);
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    if (words.empty())
        return -1;
    std::string tool = tk_path(("/bin/" + words[0]).c_str());
    std::vector<char *> argv;
    for (auto &w : words)
        argv.push_back(&w[0]);
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, tool.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status;
    if (waitpid(pid, &status, 0) < 0)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int ms_int1_write(int reg, int value)
{
    (void)reg;
    (void)value;
    return 0;
}

} // namespace

extern "C" {

void tk_hdi_set_syscall(tk_hdi_syscall_fn fn)
{
    syscall_fn = fn;
}

int tk_hdi_spi_init(void)
{
    if (TK_HANDLE_BAD(spi_mutex) && tk_mutex_create(&spi_mutex) != TK_OK) {
        tk_log_error("!!!!!!!!!!!!! [%s,%d]  %s\n", __func__, __LINE__, "spi mutex");
        return -1;
    }
    static const int regs[][2] = {{11, 58376}, {32, 7681}, {34, 1},  {35, 55512}, {36, 0},  {37, 936},
                                  {39, 2},     {40, 55512}, {41, 0}, {42, 1405},  {33, 135}};
    tk_mutex_lock(spi_mutex, -1);
    for (auto &r : regs)
        if (ms_int1_write(r[0], r[1]) != 0) {
            tk_mutex_unlock(spi_mutex);
            tk_log_error("!!!!!!!!!!!!! [%s,%d]  %s\n", __func__, __LINE__, "MS_Int1 write");
            return -1;
        }
    tk_mutex_unlock(spi_mutex);
    return 0;
}

int tk_hdi_bsp_sys_reboot(const char *caller, int line)
{
    tk_log_error("!!!!! tk_hdi_bsp_sys_reboot from {%s_%d}\n", caller ? caller : "", line);
    tk_hdi_syscall_fn fn = syscall_fn.load();
    if (!fn)
        tk_log_info("no system-command service registered: the reboot runs directly");
    int ret = fn ? fn("busybox reboot -f", -1) : run_direct("busybox reboot -f", -1);
    if (ret != 0)
        tk_log_error("ret:%d", ret);
    return ret;
}

} // extern "C"
