// Placeholder until the property sets land: refuses every set.
#include "iot_client.h"

#include "tk_log.h"

extern "C" int iot_client_on_property_set(int, const char *, int)
{
    tk_log_error("iot client property set: not built yet");
    return IOT_CLIENT_ERR;
}

extern "C" int iot_client_set_property(const char *, const char *)
{
    return IOT_CLIENT_ERR;
}
