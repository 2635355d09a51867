// tovapp's side of the day/night control: its start-up step, the state callback
// `ircut_message` and the plans' timed range of the night lights.
#include "tk_app_daynight.h"
#include "tk_app_main.h"

#include "tk_api_ai_alarm.h"
#include "tk_daynight.h"
#include "tk_hdi_pd.h"
#include "tk_log.h"

void ircut_message(int kind, int ignored, int brightness)
{
    (void)ignored;
    tk_log_info("ircut_message: light kind %d brightness %d", kind, brightness);
    // Under infrared the picture is grey: the person detector takes its luma model.
    tk_hdi_pd_fd_set_night(kind == 1 ? 1 : 0);
    // The picture changed: no motion event for the next interval.
    tk_api_ai_ipc_action(TK_IPC_ACTION_IRCUT_CHANGE);
}

void tk_app_daynight_start(void)
{
    tk_api_photosensitive_init();
    // Started with the flag: a camera that powers up in the dark switches within
    // a few polls, and so does every later dusk; dawn always takes the long count.
    tk_api_photosensitive_task_start(1);
}

void tk_app_daynight_light_fill_set(int begin, int end)
{
    tk_photosensitive_parm only_timer = {};
    only_timer.has_timer = 1;
    only_timer.timer_start = begin;
    only_timer.timer_end = end;
    tk_api_set_photosensitive_parm(&only_timer);
}
