// Placeholder until the report helpers land: report nothing.
#include "iot_client.h"

#include "tk_log.h"

namespace {
int absent(const char *what)
{
    tk_log_error("%s: not built yet", what);
    return IOT_CLIENT_ERR;
}
} // namespace

extern "C" {
int tk_api_client_iot_report_number_property(int, int) { return absent("report number"); }
int iot_client_report_detect_param(int) { return absent("report detect"); }
int iot_client_report_int_property(const char *, int) { return absent("report int"); }
int iot_client_report_day_night_mode(void) { return absent("report day/night"); }
int iot_client_report_fill_light(void) { return absent("report fill light"); }
int iot_client_report_night_mode_plan(void) { return absent("report night plan"); }
int iot_client_report_image_flip(void) { return absent("report flip"); }
int iot_client_report_video(void) { return absent("report video"); }
int iot_client_report_image(void) { return absent("report image"); }
}
