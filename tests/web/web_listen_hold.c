// Preloaded into tkwebserver (LD_PRELOAD): holds the program at the moment its
// port opens, as a busy machine may. It wraps civetweb's mg_start; once the
// engine listens and serves, it creates $TK_TEST_HOLD_DIR/held and waits for
// $TK_TEST_HOLD_DIR/release (at most 60 s) before it returns to the program, so
// a client meets the engine exactly as the program left it at the start.
// Built without the sanitizers: the program's runtime serves its calls.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

struct mg_callbacks;
struct mg_context;
typedef struct mg_context *(*mg_start_fn)(const struct mg_callbacks *, void *, const char **);

struct mg_context *mg_start(const struct mg_callbacks *callbacks, void *user_data, const char **options)
{
    mg_start_fn real = (mg_start_fn)dlsym(RTLD_NEXT, "mg_start");
    if (!real)
        abort();
    struct mg_context *ctx = real(callbacks, user_data, options);
    const char *dir = getenv("TK_TEST_HOLD_DIR");
    if (!ctx || !dir)
        return ctx;
    char held[512], release[512];
    snprintf(held, sizeof held, "%s/held", dir);
    snprintf(release, sizeof release, "%s/release", dir);
    int fd = open(held, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0)
        close(fd);
    for (int i = 0; i < 6000 && access(release, F_OK) != 0; i++)
        usleep(10 * 1000);
    return ctx;
}
