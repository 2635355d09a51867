// The steps of "fs_task", callable one at a time.
#pragma once

// Makes the monitor's mutex, list and record pool (once); 0 or 16.
int tk_fs_monitor_prepare(void);
// Lists every storage device the mount table shows mounted.
void tk_fs_monitor_list_mounted(void);
// One poll: mounts new devices, updates listed ones, unmounts vanished ones.
void tk_fs_monitor_poll(void);
