// Placeholder until the event posts land: posts nothing.
#include "iot_client.h"

#include "tk_log.h"

extern "C" int iot_client_post_event(int type, const char *)
{
    tk_log_error("iot client event %d: not built yet", type);
    return IOT_CLIENT_ERR;
}
