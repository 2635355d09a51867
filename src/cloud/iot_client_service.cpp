// Placeholder until the service requests land: refuses every request.
#include "iot_client.h"

#include "tk_log.h"

extern "C" int user_service_request_event_handler(int, const char *, int, const char *, int, const char *, int,
                                                  char **, int *)
{
    tk_log_error("iot client services: not built yet");
    return IOT_CLIENT_ERR;
}
