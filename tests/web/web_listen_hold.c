// Preloaded into tkwebserver (LD_PRELOAD): holds the program at the moment its
// port opens, as a busy machine may. It wraps libmicrohttpd's MHD_start_daemon;
// once the engine's port listens, it creates $TK_TEST_HOLD_DIR/held and waits
// for $TK_TEST_HOLD_DIR/release (at most 60 s) before it returns to the
// program, so a client meets the engine exactly as the program left it at the
// start. Built without the sanitizers: the program's runtime serves its calls.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

struct MHD_Daemon;
typedef struct MHD_Daemon *(*start_va_fn)(unsigned int, uint16_t, void *, void *, void *, void *, va_list);

struct MHD_Daemon *MHD_start_daemon(unsigned int flags, uint16_t port, void *apc, void *apc_cls, void *dh,
                                    void *dh_cls, ...)
{
    start_va_fn real = (start_va_fn)dlsym(RTLD_NEXT, "MHD_start_daemon_va");
    if (!real)
        abort();
    va_list ap;
    va_start(ap, dh_cls);
    struct MHD_Daemon *daemon = real(flags, port, apc, apc_cls, dh, dh_cls, ap);
    va_end(ap);
    const char *dir = getenv("TK_TEST_HOLD_DIR");
    if (!daemon || !dir)
        return daemon;
    char held[512], release[512];
    snprintf(held, sizeof held, "%s/held", dir);
    snprintf(release, sizeof release, "%s/release", dir);
    int fd = open(held, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0)
        close(fd);
    for (int i = 0; i < 6000 && access(release, F_OK) != 0; i++)
        usleep(10 * 1000);
    return daemon;
}
