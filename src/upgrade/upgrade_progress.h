// Progress callbacks of tovupgrade: reading the image file (logged) and burning
// it (logged and written as "progress" into /tmp/update_info).
#pragma once

extern "C" {

void check_prog_cb(void *context, int percent);
void burn_prog_cb(void *context, int percent);

} // extern "C"
