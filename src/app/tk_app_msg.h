// System message codes of the main window (window 256) that start-up, the main
// loop and the stop paths post.
#pragma once

#include <cstdint>

enum : uint32_t {
    SMM_WIFI_CONNECTED = 0x20000003,
    SMM_WIFI_GETSSID_WAIT = 0x20000007,
    SMM_CLIENT_CONNECTE_FAILED = 0x20000010,
    SMM_SYS_WELCOME = 0x20000011,
    SMM_SYS_STARTING = 0x20000012,
    SMM_SYS_START_FINISHED = 0x20000013,
    SMM_SYS_DEVICE_INFO_ERROR = 0x20000015,
    SMM_SYS_SHUTDOWN = 0x20000020,
};
