// Progress reports: only changes are reported, each followed by a short pause.
#include "upgrade_progress.h"
#include "tk_log.h"
#include "upgrade_ota_info.h"

#include <unistd.h>

namespace {

int last_check = -1;
int last_burn = -1;

} // namespace

void check_prog_cb(void *context, int percent)
{
    if (percent == last_check)
        return;
    last_check = percent;
    tk_log_info("check prog:%d\n", percent);
    usleep(200);
}

void burn_prog_cb(void *context, int percent)
{
    if (percent == last_burn)
        return;
    last_burn = percent;
    tk_log_info("burn prog:%d\n", percent);
    ota_info_set_int("progress", percent);
    usleep(200);
}
