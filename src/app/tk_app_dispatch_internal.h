// Inside the dispatch: what the command side tells the pool about a block.
#pragma once

#include "tk_app_dispatch.h"

// The block's body is a timer body: tk_app_msg_param_release frees its list.
// Blocks of other bodies keep their list word untouched by a release.
void tk_app_msg_param_own_timers(tk_app_msg_param *block);
