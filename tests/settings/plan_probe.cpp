// Starts the schedules of a camera root as the camera does (the settings with
// their timer files, the engine, the plans) and prints the engine's entries, each
// on a line "entry ...", then exits.
//
// usage: tk_plan_probe [SECONDS [LOADS [EARLY]]]
//   SECONDS  pins the time of day (UTC seconds), as the test that compares it did
//   LOADS    how many times the plans are loaded (1)
//   EARLY    loads tried before the engine starts, as a boot without network does (0)
#include "timer_view_text.h"
#include "tk_api_plan.h"
#include "tk_log.h"
#include "tk_root.h"
#include "tk_syscfg.h"
#include "tk_syscfg_timer.h"
#include "tk_wallclock.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    if (tk_root_enter("tk_plan_probe") != 0)
        return 2;
    tk_tbx_set_log_output_mode(0); // keeps log lines out of the entries
    if (argc > 1) {
        struct timeval tv = {(time_t)atoll(argv[1]), 0};
        tk_wallclock_pin(&tv);
    }
    int loads = argc > 2 ? atoi(argv[2]) : 1;
    int early = argc > 3 ? atoi(argv[3]) : 0;
    // As tovapp's start-up does: the settings start-up reads the schedule files.
    tk_api_syscfg_timer_init_register(tk_api_syscfg_timer_init);
    tk_api_syscfg_module_init();
    for (int i = 0; i < early; i++)
        if (tk_api_plan_init() == 0)
            return 1;
    if (tov_TIMER_init() != 0)
        return 1;
    for (int i = 0; i < loads; i++)
        tk_api_plan_init();
    for (const std::string &line : timer_entries_text())
        printf("entry %s\n", line.c_str());
    return 0;
}
