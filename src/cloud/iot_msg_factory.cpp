// The service table: service numbers and names, and the class made for each.
#include "iot_msg.h"

#include "iot_msg_json.h"
#include "iot_msg_media.h"
#include "iot_msg_setting.h"
#include "tk_json.h"
#include "tk_log.h"

#include <cjson/cJSON.h>

#include <cstring>

namespace {

// One row per service: its number, the service_type text used in JSON, and the function that
// builds its class.
struct service_entry {
    int number;
    const char *name;
    iot_msg *(*make)();
};

// Builds a T with new and hands it to the caller; nothing here keeps the object.
template <typename T> iot_msg *make()
{
    return new T();
}

// In the order a service name is looked up from JSON.
const service_entry services[] = {
    {IOT_MSG_LIVE, "live", make<iot_msg_live>},
    {IOT_MSG_PLAYBACK, "local_playback", make<iot_msg_playback>},
    {IOT_MSG_RTSP_PLAYBACK, "rtsp_playback", make<iot_msg_rtsp_playback>},
    {IOT_MSG_SPEAKER, "speaker", make<iot_msg_speaker>},
    {IOT_MSG_SETTING, "setting", make<iot_msg_setting>},
    {IOT_MSG_ALARM, "alarm", make<iot_msg_alarm>},
    {IOT_MSG_PREBUFFER, "prebuffer", make<iot_msg_pre_event_record>},
};

// Linear search; the first row with the number wins, and it returns nullptr when no row has it.
const service_entry *by_number(int number)
{
    for (const service_entry &s : services)
        if (s.number == number)
            return &s;
    return nullptr;
}

} // namespace

const char *iot_msg_service_name(int service)
{
    const service_entry *s = by_number(service);
    return s ? s->name : nullptr;
}

// Returns nullptr and logs an error for a number that no row has.
iot_msg *create_iot_msg(int service)
{
    const service_entry *s = by_number(service);
    if (!s) {
        tk_log_error("Not support service_type.");
        return nullptr;
    }
    return s->make();
}

// Reads only "service_type" and returns a fresh, unfilled message of the class whose name matches
// exactly; the caller still has to parse the body. An unknown name returns nullptr without a log,
// and root is freed on every path.
iot_msg *create_iot_msg(const char *json)
{
    cJSON *root = json ? tk_json_parse(json) : nullptr;
    if (!root) {
        tk_log_error("cJSON_Parse get root failed.");
        return nullptr;
    }
    char name[IOT_MSG_TEXT_MAX];
    iot_msg *msg = nullptr;
    if (!iot_json_get_text(root, "service_type", name, sizeof name)) {
        tk_log_error("iot_msg_live parse service_type failed!");
    } else {
        for (const service_entry &s : services)
            if (strcmp(s.name, name) == 0) {
                msg = s.make();
                break;
            }
    }
    cJSON_Delete(root);
    return msg;
}
