// Inside the main window and the notification task, for their tests.
#pragma once

#include "tk_app_main_win.h"

// Records waiting in the high (TK_NOTIFY_LIST_HIGH) or the normal list (any
// other value); 0 without lists.
int tk_app_alarm_notify_pending(int list);
