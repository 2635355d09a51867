// Linked into a program, this makes the core's storage-monitor start (the
// start-up step "storage monitor") start this SD-card monitor.
#include "tk_fs_monitor.h"

#include "tk_pub.h"

namespace {

int storage_start(void)
{
    return tk_fs_monitor_init();
}

const bool registered = (tk_storage_start_register(storage_start), true);

} // namespace
