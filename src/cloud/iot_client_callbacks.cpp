// Placeholder until the kit's callbacks land: registers none.
#include "iot_client.h"

#include "tk_log.h"

extern "C" void iot_client_register_callbacks(void)
{
    tk_log_error("iot client callbacks: not built yet");
}
