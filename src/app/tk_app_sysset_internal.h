// Shared by the system-settings files of the application.
#pragma once

#include <cstdint>

// Calls the registered power-off callback with the period's length (seconds):
// 0, or 16 when no callback is registered.
int tk_app_sysset_shutdown(uint32_t duration_s);
