// The writers of the data partition (/data) that must stop before it is erased
// and rebuilt from its default image (a factory reset). Each writer registers its
// stop from its own module's start-up; the flash layer runs them all before the
// erase, and from then on nothing writes /data until the reboot.
#pragma once

extern "C" {

#define TK_DATA_RESET_HOOKS 8

typedef void (*tk_data_reset_hook)(void);
// 0 (also for a hook already registered, so an init may run twice), or 16 when
// every slot is taken.
int tk_data_reset_hook_add(tk_data_reset_hook hook);
// Calls every registered hook, in the order they were added.
void tk_data_reset_hooks_run(void);

} // extern "C"
