// Placeholder until the cloud firmware download lands.
#include "iot_client.h"

#include "tk_log.h"

extern "C" void update_task_proc(void *)
{
    tk_log_error("update_task: not built yet");
}

extern "C" void iot_client_ota_timeout(void) {}
